// The same requests to a real drive (the guest's first SATA disk, drive 1)
// and to a simulated SATA disk of the same number: each answers with the
// same shape — success or the same last-error code, the same byte count,
// the same record layout — so that what passes on the simulated machine
// passes on a real one. Values differ (the drives differ); shapes may not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "platform/process.h"
#include "platform/sim/machine.h"
#include "platform/unique_handle.h"
#include "tests/support/sim_devices.h"
#include "tests/support/test_support.h"

namespace {

using namespace platform;

// Runs one table of drive requests twice, first against the real disk and then against the
// simulated one, and compares the answers as text. Requests builds the table, Shapes opens the
// drive afresh for every entry and calls its send function, and Send turns the outcome of
// DeviceIoControl into a Shape, passing a successful reply to a layout function that reduces it to
// facts. Shapes has no argument saying which disk answers, so the real pass has to finish before
// the simulated machine is installed. The two result lists are matched by position in the table.
constexpr int kDrive = 1;

// An unset variable and an empty one both give an empty string; a null pointer must not reach the
// std::string constructor.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The path spells the drive number out, so it has to change together with kDrive.
UniqueHandle Open(DWORD access) {
  return UniqueHandle(CreateFileW(u"\\\\.\\PHYSICALDRIVE1", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM, nullptr));
}

// What a request's answer looks like: its result, its byte count and what
// the reply's layout says, one word per fact.
struct Shape {
  bool ok = false;
  // Stays 0 on success, because the last-error code is read only after a failure; a stale code
  // would make equal answers look different.
  DWORD error = 0;
  DWORD returned = 0;
  std::string layout;

  // The form in which two shapes are compared: {false, 87, 0, ""} becomes "failed error=87
  // returned=0 ", with the space before the empty layout kept.
  std::string Text() const {
    std::ostringstream out;
    out << (ok ? "ok" : "failed") << " error=" << error << " returned=" << returned << " " << layout;
    return out.str();
  }
};

// The size of reply is the output size the drive is told, so callers choose it to provoke a case.
// The byte count is kept on failure too.
Shape Send(HANDLE drive, DWORD code, const void* in, DWORD inSize, std::vector<BYTE>& reply,
           const std::function<std::string(const std::vector<BYTE>&, DWORD)>& layout = {}) {
  Shape shape;
  shape.ok = DeviceIoControl(drive, code, const_cast<void*>(in), inSize, reply.data(),
                             static_cast<DWORD>(reply.size()), &shape.returned, nullptr) != 0;
  // Read straight after the request, before another call can replace the thread's last-error code.
  if (!shape.ok) shape.error = GetLastError();
  // A failed request leaves no reply to interpret, so its layout stays empty.
  if (shape.ok && layout) shape.layout = layout(reply, shape.returned);
  return shape;
}

// Needs a reply of at least 8 bytes. The descriptor's size is reported only as large enough or
// not, since the number itself varies with the drive's texts.
std::string HeaderLayout(const std::vector<BYTE>& reply, DWORD) {
  STORAGE_DESCRIPTOR_HEADER header;
  std::memcpy(&header, reply.data(), sizeof header);
  return std::string("version=") + std::to_string(header.Version) +
         " size-holds-descriptor=" + std::to_string(header.Size >= sizeof(STORAGE_DEVICE_DESCRIPTOR));
}

// Offset 0 means the drive gives no such text and passes. Otherwise a terminating zero must lie
// within the returned bytes: with size 60 and offset 40 the last 20 bytes are searched, while
// offset 60 is already outside.
bool TextInside(const std::vector<BYTE>& descriptor, DWORD size, DWORD offset) {
  if (offset == 0) return true;
  if (offset >= size) return false;
  return std::memchr(descriptor.data() + offset, 0, size - offset) != nullptr;
}

// Checks the offsets against the returned count, not the buffer's size, so a text in bytes the
// drive did not write fails. The flags print as 0 or 1.
std::string DescriptorLayout(const std::vector<BYTE>& reply, DWORD returned) {
  STORAGE_DEVICE_DESCRIPTOR fixed;
  std::memcpy(&fixed, reply.data(), sizeof fixed);
  std::ostringstream out;
  out << "size=returned:" << (fixed.Size == returned) << " bus=" << fixed.BusType
      << " texts-inside:" << (TextInside(reply, returned, fixed.VendorIdOffset) &&
                              TextInside(reply, returned, fixed.ProductIdOffset) &&
                              TextInside(reply, returned, fixed.ProductRevisionOffset) &&
                              TextInside(reply, returned, fixed.SerialNumberOffset))
      << " has-serial:" << (fixed.SerialNumberOffset != 0) << " has-product:" << (fixed.ProductIdOffset != 0);
  return out.str();
}

// SENDCMDOUTPARAMS: its buffer size, the driver status, and what the sector says.
std::string SectorLayout(const std::vector<BYTE>& reply, DWORD, bool identify) {
  SENDCMDOUTPARAMS out;
  // Copies only the fields ahead of bBuffer, which is declared as a single byte but marks where
  // the 512 sector bytes begin. The reply must therefore hold 528 bytes.
  std::memcpy(&out, reply.data(), offsetof(SENDCMDOUTPARAMS, bBuffer));
  const BYTE* sector = reply.data() + offsetof(SENDCMDOUTPARAMS, bBuffer);
  BYTE sum = 0;
  // Adds modulo 256, so a sector whose last byte balances the others ends at 0: a sum of 0xF0
  // needs a final 0x10.
  for (int i = 0; i < 512; ++i) sum = static_cast<BYTE>(sum + sector[i]);
  std::ostringstream text;
  text << "buffer=" << out.cBufferSize << " driver-error=" << int(out.DriverStatus.bDriverError)
       << " ide-error=" << int(out.DriverStatus.bIDEError);
  if (identify) {
    // Word 0 bit 15 clear: an ATA device; words 10-19 (serial) and 27-46
    // (model) are ASCII; word 255 is the integrity word (A5h) or none.
    const bool ata = (sector[1] & 0x80) == 0;
    bool ascii = true;
    for (int i = 20; i < 94; ++i) ascii = ascii && sector[i] >= 0x20 && sector[i] < 0x7f;
    // Byte 510 is the low half of word 255. Without the A5h signature there is no checksum to test
    // and the fact counts as holding.
    const bool integrity = sector[510] != 0xA5 || sum == 0;
    text << " ata:" << ata << " ascii-texts:" << ascii << " integrity-holds:" << integrity;
  } else {
    // SMART data and thresholds end with a checksum byte; the first word is the revision.
    text << " checksum-holds:" << (sum == 0) << " revision-set:" << (sector[0] != 0 || sector[1] != 0);
  }
  return text.str();
}

// The cylinder defaults are the SMART signature; IDENTIFY DEVICE callers pass 0, 0 instead. The
// register values follow the member order of IDEREGS, with the command seventh.
SENDCMDINPARAMS AtaRequest(BYTE features, BYTE command, BYTE cylLow = SMART_CYL_LOW, BYTE cylHigh = SMART_CYL_HI) {
  SENDCMDINPARAMS in{};
  in.cBufferSize = 512;
  in.irDriveRegs = {features, 1, 1, cylLow, cylHigh, DRIVE_HEAD_MASTER, command, 0};
  in.bDriveNumber = kDrive;
  return in;
}

struct Request {
  const char* name;
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  std::function<Shape(HANDLE)> send;
};

// The test at the end picks entries by index, so inserting or moving one means adjusting those
// numbers.
std::vector<Request> Requests() {
  constexpr DWORD kSector = offsetof(SENDCMDOUTPARAMS, bBuffer) + 512;
  const auto query = [](DWORD property, DWORD replySize, auto layout) {
    // Captures by copy, because the returned function runs after Requests has returned and its
    // locals are gone.
    return [=](HANDLE drive) {
      STORAGE_PROPERTY_QUERY q{};
      q.PropertyId = property;
      std::vector<BYTE> reply(replySize);
      return Send(drive, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, reply, layout);
    };
  };
  // Asks twice: the 8-byte header gives the full size, then a buffer of exactly that size fetches
  // the descriptor. The zeroed query already selects the device property and the standard query
  // type.
  const auto fullDescriptor = [](HANDLE drive) {
    STORAGE_PROPERTY_QUERY q{};
    std::vector<BYTE> header(sizeof(STORAGE_DESCRIPTOR_HEADER));
    DWORD returned = 0;
    if (!DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, header.data(), 8, &returned, nullptr))
      return Shape{false, GetLastError(), returned, "header failed"};
    STORAGE_DESCRIPTOR_HEADER fixed;
    std::memcpy(&fixed, header.data(), sizeof fixed);
    std::vector<BYTE> reply(fixed.Size);
    Shape shape = Send(drive, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, reply, DescriptorLayout);
    // Its size follows its texts, which differ; the layout says it is the size returned.
    shape.returned = 0;
    return shape;
  };
  const auto ata = [](SENDCMDINPARAMS in, DWORD replySize, bool identify, DWORD inSize = sizeof(SENDCMDINPARAMS)) {
    return [=](HANDLE drive) {
      std::vector<BYTE> reply(replySize);
      return Send(drive, SMART_RCV_DRIVE_DATA, &in, inSize, reply,
                  [identify](const std::vector<BYTE>& r, DWORD n) { return SectorLayout(r, n, identify); });
    };
  };
  SENDCMDINPARAMS otherDrive = AtaRequest(0, ID_CMD, 0, 0);
  // The request still goes out on drive 1's handle, so the number inside it and the handle
  // disagree.
  otherDrive.bDriveNumber = kDrive + 1;
  SENDCMDINPARAMS otherSize = AtaRequest(READ_ATTRIBUTES, SMART_CMD);
  otherSize.cBufferSize = 256;
  SENDCMDINPARAMS reservedSet = AtaRequest(READ_THRESHOLDS, SMART_CMD);
  reservedSet.dwReserved[2] = 1;
  SENDCMDINPARAMS noMagic = AtaRequest(READ_ATTRIBUTES, SMART_CMD, 0, 0);

  return {
      {.name = "the descriptor's header", .send = query(StorageDeviceProperty, 8, HeaderLayout)},
      {.name = "the whole descriptor", .send = fullDescriptor},
      {.name = "a descriptor buffer of neither size", .send = query(StorageDeviceProperty, 20, HeaderLayout)},
      {.name = "another property", .send = query(1, 8, HeaderLayout)},
      {.name = "IDENTIFY DEVICE", .send = ata(AtaRequest(0, ID_CMD, 0, 0), kSector, true)},
      {.name = "SMART READ DATA", .send = ata(AtaRequest(READ_ATTRIBUTES, SMART_CMD), kSector + 3, false)},
      {.name = "SMART READ ATTRIBUTE THRESHOLDS",
       .send = ata(AtaRequest(READ_THRESHOLDS, SMART_CMD), kSector + 3, false)},
      {.name = "SMART without its cylinder values", .send = ata(noMagic, kSector + 3, false)},
      {.name = "another drive's number", .send = ata(otherDrive, kSector, true)},
      {.name = "a buffer size other than a sector", .send = ata(otherSize, kSector + 3, false)},
      {.name = "reserved bytes set", .send = ata(reservedSet, kSector + 3, false)},
      {.name = "a reply buffer too small", .send = ata(AtaRequest(0, ID_CMD, 0, 0), 100, true)},
      {.name = "a short request", .send = ata(AtaRequest(0, ID_CMD, 0, 0), kSector, true, 20)},
      {.name = "SMART on a handle opened for reading only",
       .access = GENERIC_READ,
       .send = ata(AtaRequest(READ_ATTRIBUTES, SMART_CMD), kSector + 3, false)},
      {.name = "an unknown control code",
       .send =
           [](HANDLE drive) {
             BYTE in[16] = {};
             std::vector<BYTE> reply(64);
             // No layout function is given, so only the result, error and byte count are compared.
             return Send(drive, 0x00070000u, in, sizeof in, reply);
           }},
  };
}

// Each request's shape, asked of whichever drive the services answer from now.
std::vector<Shape> Shapes() {
  std::vector<Shape> shapes;
  for (const Request& request : Requests()) {
    UniqueHandle drive = Open(request.access);
    if (!drive) {
      // A failed open still adds a shape, which keeps the list in step with the table.
      shapes.push_back({false, GetLastError(), 0, "open failed"});
      continue;
    }
    shapes.push_back(request.send(drive.get()));
  }
  return shapes;
}

TEST(VmRequestShapes, ARealAndASimulatedSataDiskAnswerAlike) {
  ASSERT_FALSE(Env("SDVM_SCENARIO").empty()) << "runs only in the test bed's guest";
  ASSERT_FALSE(sim::MachineIsNamed());
  // Has to run before InstallMachine, since both passes open the same path.
  const std::vector<Shape> real = Shapes();

  testing_support::ScopedWorkDir work;
  sim::Device disk = testing_support::SimDisk("shape", "SATA:1", kDrive);
  disk.drive.attributes = testing_support::HealthyWearAttributes();
  sim::InstallMachine(testing_support::MachineOf("request shapes", {disk}), work.path());
  const std::vector<Shape> simulated = Shapes();
  // Done before the assertions below, which leave the test on failure and would otherwise skip it.
  sim::ResetMachine();

  // Built again for its names; the order is fixed, so index n is the same request in all three
  // lists.
  const std::vector<Request> requests = Requests();
  ASSERT_EQ(real.size(), requests.size());
  ASSERT_EQ(simulated.size(), requests.size());
  for (std::size_t n = 0; n < requests.size(); ++n) {
    SCOPED_TRACE(requests[n].name);
    EXPECT_EQ(real[n].Text(), simulated[n].Text());
  }
  // The requests the SMART log sends succeed on both, so the table shows answers, not only refusals.
  for (std::size_t n : {1, 4, 5, 6}) EXPECT_TRUE(real[n].ok) << requests[n].name << ": " << real[n].Text();
}

}  // namespace
