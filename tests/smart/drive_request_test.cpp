// The simulated drives: how they open, close and answer, and that they
// refuse every request whose bytes differ from what a real drive needs.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/census.h"
#include "platform/drive.h"
#include "tests/smart/smart_log_fixture.h"

namespace {

using namespace platform;
using smart_testing::Attribute;
using smart_testing::Disk;
using smart_testing::SmartLogTest;

// Identify requests are refused with ERROR_ACCESS_DENIED on a handle that has GENERIC_READ alone,
// so both rights are the default here.
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

// Failure shows as INVALID_HANDLE_VALUE, not null, with the reason in GetLastError. The caller
// owns the handle and has to close it, since the tests count open handles.
HANDLE Open(const char16_t* path, DWORD access = kReadWrite) {
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM,
                     nullptr);
}

// The register values stand in the order features, sector count, sector number, cylinder low,
// cylinder high, drive/head, command, reserved. The two cylinder values are the SMART signature: a
// request with either one at 0 is refused.
SENDCMDINPARAMS SmartCommand(BYTE features, BYTE drive) {
  SENDCMDINPARAMS c{};
  c.cBufferSize = 512;
  c.irDriveRegs = {features, 1, 1, SMART_CYL_LOW, SMART_CYL_HI, DRIVE_HEAD_MASTER, SMART_CMD, 0};
  c.bDriveNumber = drive;
  return c;
}

// Unlike a SMART command, IDENTIFY leaves the features and both cylinder registers at 0; a
// features value of 0xD0 gets it refused.
SENDCMDINPARAMS IdentifyCommand(BYTE drive) {
  SENDCMDINPARAMS c{};
  c.cBufferSize = 512;
  c.irDriveRegs = {0, 1, 1, 0, 0, DRIVE_HEAD_MASTER, ID_CMD, 0};
  c.bDriveNumber = drive;
  return c;
}

// One request as the SMART log run sends it, which a test then spoils.
struct Request {
  // Query() replaces this code with the storage query; the SMART and IDENTIFY requests share it
  // and differ only in their registers and reply size.
  DWORD code = SMART_RCV_DRIVE_DATA;
  std::vector<BYTE> in;
  // Size of the reply buffer as told to the drive. The drive checks it, so a size that is too
  // large can be refused as well as one that is too small.
  DWORD outSize = 0;
};

// Copies the record into a plain byte vector, so that a test can alter single bytes or make the
// request shorter or longer than its record. Record has to be trivially copyable for memcpy.
template <typename Record>
std::vector<BYTE> Bytes(const Record& record) {
  std::vector<BYTE> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// The zeroed query asks for property 0 with query type 0. The default reply size is the 8-byte
// header, whose Size field tells how much to ask for in a second query.
Request Query(DWORD outSize = sizeof(STORAGE_DESCRIPTOR_HEADER)) {
  return {IOCTL_STORAGE_QUERY_PROPERTY, Bytes(STORAGE_PROPERTY_QUERY{}), outSize};
}
// The drive number has to match the drive that Send opens, which is 2. The reply size is exact:
// 528 and 532 bytes are both refused.
Request SmartRead(BYTE features, BYTE drive = 2) { return {SMART_RCV_DRIVE_DATA, Bytes(SmartCommand(features, drive)), 531}; }
// 528 bytes are the 16 bytes in front of the data plus one 512-byte sector.
Request Identify(BYTE drive = 2) { return {SMART_RCV_DRIVE_DATA, Bytes(IdentifyCommand(drive)), 528}; }

class DriveRequests : public SmartLogTest {
 protected:
  // A skip in the base SetUp only leaves that function, so it is checked here before a machine is
  // installed. The short texts make the padding visible, and the attribute with id 0 between 5 and
  // 9 shows how each sector treats an empty entry.
  void SetUp() override {
    SmartLogTest::SetUp();
    if (IsSkipped()) return;
    sim::Device disk = Disk(2);
    disk.model = "Kaldra KS870";
    disk.serial = "SN12345";
    disk.firmware = "FW1";
    disk.drive.attributes = {Attribute(5, 100, 99, 0x0102030405, 10), Attribute(0, 0, 0, 0), Attribute(9, 98, 97, 7, 0)};
    Install({disk});
  }

  // Sends the request on a new handle; returns whether it went through and
  // leaves the reply in reply_.
  bool Send(const Request& r, DWORD* error = nullptr, DWORD access = kReadWrite) {
    HANDLE drive = Open(u"\\\\.\\PHYSICALDRIVE2", access);
    EXPECT_NE(drive, INVALID_HANDLE_VALUE);
    // DeviceIoControl takes a non-const input pointer, and the request is const, so it gets a
    // copy.
    std::vector<BYTE> in = r.in;
    reply_.assign(r.outSize + 8, 0xCC);  // 8 bytes of guard after the reply
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(drive, r.code, in.data(), static_cast<DWORD>(in.size()), reply_.data(), r.outSize,
                              &returned, nullptr);
    // Read before CloseHandle, which could overwrite the last error.
    if (error != nullptr) *error = ok ? 0 : GetLastError();
    EXPECT_TRUE(CloseHandle(drive));
    // Checked for refused requests too: with outSize 7, for example, bytes 7 to 14 must still hold
    // 0xCC.
    for (std::size_t i = r.outSize; i < reply_.size(); ++i) EXPECT_EQ(reply_[i], 0xCC) << "written past the reply";
    returned_ = returned;
    return ok != 0;
  }

  // The last reply with its 8 guard bytes; the next Send overwrites it.
  std::vector<BYTE> reply_;
  DWORD returned_ = 0;
};

// Follows the order of a run: the header query gives the size for the full descriptor query, then
// come IDENTIFY, the attributes and the thresholds.
TEST_F(DriveRequests, TheRequestsOfTheLogRunAreAnswered) {
  ASSERT_TRUE(Send(Query()));
  STORAGE_DESCRIPTOR_HEADER header;
  std::memcpy(&header, reply_.data(), sizeof header);
  EXPECT_EQ(returned_, 8u);
  // The texts follow the fixed part of the descriptor, so its full size exceeds the struct.
  EXPECT_GT(header.Size, sizeof(STORAGE_DEVICE_DESCRIPTOR));

  ASSERT_TRUE(Send(Query(header.Size)));
  STORAGE_DEVICE_DESCRIPTOR descriptor;
  std::memcpy(&descriptor, reply_.data(), sizeof descriptor);
  EXPECT_EQ(descriptor.BusType, 11u);
  EXPECT_EQ(descriptor.Size, header.Size);
  // The offset counts from the start of the descriptor, and the text there ends with a null.
  EXPECT_STREQ(reinterpret_cast<const char*>(reply_.data() + descriptor.ProductIdOffset), "Kaldra KS870");

  // IDENTIFY: ATA texts, two characters per word swapped, padded with spaces.
  ASSERT_TRUE(Send(Identify()));
  EXPECT_EQ(returned_, 528u);
  // The sector starts at byte 16 of the reply, and the serial number at byte 20 of the sector.
  // "SN12345" is padded to 20 characters and swapped in pairs: SN becomes NS, 12 becomes 21, 34
  // becomes 43, and "5 " becomes " 5".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply_[16 + 20]), 20), "NS2143 5            ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply_[16 + 46]), 8), "WF 1    ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply_[16 + 54]), 14), "aKdlarK 8S07  ");

  // SMART READ DATA: entries at 2 + 12 i of the sector, raw value little-endian.
  ASSERT_TRUE(Send(SmartRead(READ_ATTRIBUTES)));
  const BYTE* entry = &reply_[16 + 2];
  EXPECT_EQ(entry[0], 5);
  EXPECT_EQ(entry[3], 100);
  EXPECT_EQ(entry[4], 99);
  // The raw value takes six bytes, so 0x0102030405 ends with a zero byte.
  EXPECT_EQ((std::vector<BYTE>(entry + 5, entry + 11)), (std::vector<BYTE>{0x05, 0x04, 0x03, 0x02, 0x01, 0x00}));
  EXPECT_EQ(reply_[16 + 2 + 12], 0) << "an empty entry keeps its slot";
  EXPECT_EQ(reply_[16 + 2 + 24], 9);
  // The sum wraps at 256; the sector is valid when all 512 bytes together give 0.
  BYTE sum = 0;
  for (std::size_t i = 16; i < 16 + 512; ++i) sum = static_cast<BYTE>(sum + reply_[i]);
  EXPECT_EQ(sum, 0) << "the sector's checksum";

  ASSERT_TRUE(Send(SmartRead(READ_THRESHOLDS)));
  EXPECT_EQ(reply_[16 + 2], 5);
  EXPECT_EQ(reply_[16 + 3], 10);
  // The threshold sector closes the gap: id 9 sits in the second slot here, though it has the
  // third slot in the attribute sector, so entries of the two have to be matched by id and not by
  // position.
  EXPECT_EQ(reply_[16 + 2 + 12], 9);
  EXPECT_EQ(reply_[16 + 2 + 24], 0);
}

// Each of these differs in one thing from a request that works.
TEST_F(DriveRequests, ASpoiledRequestIsRefused) {
  // Edits the command as a struct and writes it back over the bytes. The input must still have its
  // full length, or the copies would run past the vector.
  auto smartIn = [](Request& r, auto change) {
    SENDCMDINPARAMS c;
    std::memcpy(&c, r.in.data(), sizeof c);
    change(c);
    std::memcpy(r.in.data(), &c, sizeof c);
  };
  // Sizes are tried on either side of the accepted one: the command has 33 bytes, so 32 and 34
  // fail, and the query has 12, so 11 fails. A 16-byte descriptor reply lies between the header
  // and the full size. Where spoil is empty, the arguments of the base request already make it
  // wrong.
  const struct {
    const char* name;
    Request base;
    std::function<void(Request&)> spoil;
  } cases[] = {
      {"unknown control code", Query(), [](Request& r) { r.code = 0x002D1080; }},
      {"query property 1", Query(), [](Request& r) { r.in[0] = 1; }},
      {"query type 1", Query(), [](Request& r) { r.in[4] = 1; }},
      {"query not zeroed", Query(), [](Request& r) { r.in[9] = 0xCC; }},
      {"query of 11 bytes", Query(), [](Request& r) { r.in.resize(11); }},
      {"header of 7 bytes", Query(), [](Request& r) { r.outSize = 7; }},
      {"descriptor of 16 bytes", Query(), [](Request& r) { r.outSize = 16; }},
      {"command of 32 bytes", SmartRead(READ_ATTRIBUTES), [](Request& r) { r.in.resize(32); }},
      {"command of 34 bytes", SmartRead(READ_ATTRIBUTES), [](Request& r) { r.in.push_back(0); }},
      {"buffer size 511", SmartRead(READ_ATTRIBUTES), [&](Request& r) { smartIn(r, [](auto& c) { c.cBufferSize = 511; }); }},
      {"other drive number", SmartRead(READ_ATTRIBUTES, 3), [](Request&) {}},
      {"features 0xD2", SmartRead(0xD2), [](Request&) {}},
      {"sector count 0", SmartRead(READ_ATTRIBUTES), [&](Request& r) { smartIn(r, [](auto& c) { c.irDriveRegs.bSectorCountReg = 0; }); }},
      {"sector number 0", SmartRead(READ_ATTRIBUTES), [&](Request& r) { smartIn(r, [](auto& c) { c.irDriveRegs.bSectorNumberReg = 0; }); }},
      {"cylinder low 0", SmartRead(READ_THRESHOLDS), [&](Request& r) { smartIn(r, [](auto& c) { c.irDriveRegs.bCylLowReg = 0; }); }},
      {"cylinder high 0", SmartRead(READ_THRESHOLDS), [&](Request& r) { smartIn(r, [](auto& c) { c.irDriveRegs.bCylHighReg = 0; }); }},
      {"drive/head 0xB0", SmartRead(READ_ATTRIBUTES), [&](Request& r) { smartIn(r, [](auto& c) { c.irDriveRegs.bDriveHeadReg = 0xB0; }); }},
      {"command 0xEC with SMART registers", SmartRead(READ_ATTRIBUTES), [&](Request& r) { smartIn(r, [](auto& c) { c.irDriveRegs.bCommandReg = ID_CMD; }); }},
      {"register byte 7 set", Identify(), [&](Request& r) { smartIn(r, [](auto& c) { c.irDriveRegs.bReserved = 1; }); }},
      {"reserved byte set", Identify(), [&](Request& r) { smartIn(r, [](auto& c) { c.bReserved[1] = 1; }); }},
      {"reserved word set", Identify(), [&](Request& r) { smartIn(r, [](auto& c) { c.dwReserved[3] = 1; }); }},
      {"identify with features 0xD0", Identify(), [&](Request& r) { smartIn(r, [](auto& c) { c.irDriveRegs.bFeaturesReg = READ_ATTRIBUTES; }); }},
      {"identify reply of 531 bytes", Identify(), [](Request& r) { r.outSize = 531; }},
      {"identify reply of 512 bytes", Identify(), [](Request& r) { r.outSize = 512; }},
      {"SMART reply of 528 bytes", SmartRead(READ_ATTRIBUTES), [](Request& r) { r.outSize = 528; }},
      {"SMART reply of 532 bytes", SmartRead(READ_THRESHOLDS), [](Request& r) { r.outSize = 532; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const, so the change is made to a copy.
    Request request = c.base;
    c.spoil(request);
    DWORD error = 0;
    EXPECT_FALSE(Send(request, &error));
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
  }
}

TEST_F(DriveRequests, SmartRequestsNeedReadAndWriteAccess) {
  DWORD error = 0;
  // The bus query needs no write access; the same read-only handle rights then fail for IDENTIFY,
  // which is otherwise a valid request.
  EXPECT_TRUE(Send(Query(), &error, GENERIC_READ));
  EXPECT_FALSE(Send(Identify(), &error, GENERIC_READ));
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

TEST_F(DriveRequests, EachRequestCanBeMadeToFail) {
  const struct {
    const char* failure;
    Request request;
  } cases[] = {{"busQueryHeader", Query()},
               {"identify", Identify()},
               {"smartReadData", SmartRead(READ_ATTRIBUTES)},
               {"smartReadThresholds", SmartRead(READ_THRESHOLDS)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    sim::Device disk = Disk(2);
    disk.drive.failures = {{c.failure, 1234}};
    // Replaces the machine from SetUp, so one failure is in force per case. Send opens a new
    // handle each time and therefore meets the new machine.
    Install({disk});
    DWORD error = 0;
    EXPECT_FALSE(Send(c.request, &error));
    EXPECT_EQ(error, 1234u);
    // The other requests still go through.
    for (const auto& other : cases) {
      // Comparing addresses works because both loops go over the same array by reference.
      if (&other != &c) {
        EXPECT_TRUE(Send(other.request)) << other.failure;
      }
    }
  }
}

TEST_F(DriveRequests, OpeningFollowsTheDrivePath) {
  // The prefix has to match exactly while the drive name ignores case. The number allows no
  // leading zero, trailing space or absence, and has to belong to an installed drive.
  const struct {
    const char16_t* path;
    DWORD error;  // 0: opens
  } cases[] = {
      {u"\\\\.\\PHYSICALDRIVE2", 0},
      {u"\\\\.\\PhysicalDrive2", 0},
      {u"\\\\.\\PHYSICALDRIVE02", ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\PHYSICALDRIVE", ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\PHYSICALDRIVE2 ", ERROR_FILE_NOT_FOUND},
      {u"\\\\?\\PHYSICALDRIVE2", ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\PHYSICALDRIVE3", ERROR_FILE_NOT_FOUND},
      {u"PHYSICALDRIVE2", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    HANDLE drive = Open(c.path);
    if (c.error == 0) {
      EXPECT_NE(drive, INVALID_HANDLE_VALUE);
      EXPECT_TRUE(CloseHandle(drive));
    } else {
      EXPECT_EQ(drive, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }

  // The drive exists here, yet opening it fails with the error number set for "open".
  sim::Device disk = Disk(2);
  disk.drive.failures = {{"open", 32}};
  Install({disk});
  EXPECT_EQ(Open(u"\\\\.\\PHYSICALDRIVE2"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 32u);
}

// An open drive keeps answering from the machine that opened it after the
// machine is no longer named.
TEST_F(DriveRequests, AnOpenDriveKeepsToTheMachineThatOpenedIt) {
  HANDLE drive = Open(u"\\\\.\\PHYSICALDRIVE2");
  ASSERT_NE(drive, INVALID_HANDLE_VALUE);
  sim::ResetMachine();
  // Sent by hand, because Send would open a new handle after the machine is gone.
  std::vector<BYTE> in = Query().in;
  STORAGE_DESCRIPTOR_HEADER header{};
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, in.data(), static_cast<DWORD>(in.size()), &header,
                              sizeof header, &returned, nullptr))
      << GetLastError();
  EXPECT_EQ(returned, sizeof header);
  EXPECT_TRUE(CloseHandle(drive));
}

TEST_F(DriveRequests, AnOpenDriveCountsAsAnOpenHandleUntilClosed) {
  // Compared with a count taken first, so handles already open elsewhere in the process do not
  // matter.
  std::size_t before = CountOpenHandles();
  HANDLE drive = Open(u"\\\\.\\PHYSICALDRIVE2");
  ASSERT_NE(drive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CountOpenHandles(), before + 1);
  EXPECT_TRUE(CloseHandle(drive));
  EXPECT_EQ(CountOpenHandles(), before);

  // Nothing may be opened between the two closes: the system can give a closed handle's value to a
  // new object, and this call would then close that one.
  EXPECT_FALSE(CloseHandle(drive));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  STORAGE_PROPERTY_QUERY query{};
  STORAGE_DESCRIPTOR_HEADER header{};
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header, sizeof header,
                               &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
