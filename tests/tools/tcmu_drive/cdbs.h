// CDBs as the kernel's sd driver and the system's SG_IO requests send them.
#pragma once

#include <cstdint>
#include <vector>

namespace tcmu_drive_test {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kNonData = 3, kPioIn = 4;
// T_DIR from the device, BYT_BLOK, T_LENGTH in the sector count: a sector read.
constexpr std::uint8_t kSectorIn = 0x0E;
constexpr std::uint8_t kCkCond = 0x20;

// The protocol sits one bit up in its byte, so kPioIn (4) is sent as 0x08. Features, count and
// each LBA part have two bytes here, and the upper one stays 0.
inline Bytes Pt16(std::uint8_t protocol, std::uint8_t flags, std::uint8_t features, std::uint8_t count,
                  std::uint8_t lbaLow, std::uint8_t lbaMid, std::uint8_t lbaHigh, std::uint8_t command) {
  return {0x85, static_cast<std::uint8_t>(protocol << 1), flags, 0, features, 0, count, 0, lbaLow, 0, lbaMid, 0,
          lbaHigh, 0xA0, command, 0};
}
// Takes its arguments in the order of Pt16, so a test can send one command in both forms; here
// each register has a single byte.
inline Bytes Pt12(std::uint8_t protocol, std::uint8_t flags, std::uint8_t features, std::uint8_t count,
                  std::uint8_t lbaLow, std::uint8_t lbaMid, std::uint8_t lbaHigh, std::uint8_t command) {
  return {0xA1, static_cast<std::uint8_t>(protocol << 1), flags, features, count, lbaLow, lbaMid, lbaHigh, 0xA0,
          command, 0, 0};
}
inline Bytes Identify16() { return Pt16(kPioIn, kSectorIn, 0, 1, 0, 0, 0, 0xEC); }
// Without data both the direction flags and the count are 0: ReturnStatus sends 0x20 as its flags,
// ReadData 0x0E.
inline Bytes Smart16(std::uint8_t feature, std::uint8_t lbaLow = 0, bool data = true, bool ck = false) {
  return Pt16(data ? kPioIn : kNonData, static_cast<std::uint8_t>((data ? kSectorIn : 0) | (ck ? kCkCond : 0)),
              feature, data ? 1 : 0, lbaLow, 0x4F, 0xC2, 0xB0);
}
inline Bytes ReadData() { return Smart16(0xD0); }
inline Bytes ReadThresholds() { return Smart16(0xD1); }
inline Bytes ReadSelfTestLog() { return Smart16(0xD5, 0x06); }
inline Bytes ReturnStatus() { return Smart16(0xDA, 0, false, true); }
inline Bytes ExecuteOffline(std::uint8_t sub) { return Smart16(0xD4, sub, false, true); }

// The sum modulo 256, which is 0 for a sector whose checksum byte is right. The caller must keep
// from + n within the buffer.
inline unsigned Sum(const Bytes& b, std::size_t from = 0, std::size_t n = 512) {
  unsigned s = 0;
  for (std::size_t i = from; i < from + n; ++i) s += b[i];
  return s & 0xFF;
}

}  // namespace tcmu_drive_test
