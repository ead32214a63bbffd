// The drive as the kernel's SCSI stack sees it: a direct-access device
// that answers what sd and the system ask (INQUIRY and its VPD pages 00h,
// 80h, 83h, 89h, READ CAPACITY(10/16), TEST UNIT READY, MODE SENSE(6/10),
// REQUEST SENSE, READ/WRITE(6/10/16) on an image in memory) and translates
// ATA PASS-THROUGH(12/16) to its ATA drive as a SCSI-to-ATA translator
// does, with descriptor-format sense and the ATA status return descriptor.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tools/tcmu_drive/ata_drive.h"
#include "tools/tcmu_drive/scenario.h"

namespace tcmu_drive {

constexpr std::uint8_t kGood = 0x00;
constexpr std::uint8_t kCheckCondition = 0x02;

enum class Direction { None, In, Out };

struct ScsiResponse {
  std::uint8_t status = kGood;
  std::vector<std::uint8_t> sense;  // with CHECK CONDITION
  std::vector<std::uint8_t> data;   // data-in, at most the command's length
};

// The CDB's length by its operation code's group; 0 for a group of no
// fixed length (vendor specific, variable length).
std::size_t CdbLength(std::uint8_t opcode);
// Which way the command moves data.
Direction DirectionOf(std::span<const std::uint8_t> cdb);
// A short name for the command log ("INQUIRY", "ATA PASS-THROUGH(16) SMART
// EXECUTE OFF-LINE IMMEDIATE 127").
std::string Describe(std::span<const std::uint8_t> cdb);

class ScsiTarget {
 public:
  ScsiTarget(const Scenario& scenario, Clock clock);

  // One command: the CDB, the data-out bytes (for a write), the length of
  // the data-in buffer the initiator gave.
  ScsiResponse Execute(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> dataOut,
                       std::size_t dataInLength);

  AtaDrive& Ata() { return ata_; }

 private:
  ScsiResponse Inquiry(std::span<const std::uint8_t> cdb);
  ScsiResponse ModeSense(std::span<const std::uint8_t> cdb);
  ScsiResponse ReadWrite(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> dataOut);
  ScsiResponse PassThrough(std::span<const std::uint8_t> cdb);
  std::vector<std::uint8_t> AtaInformationPage();

  Scenario scenario_;
  AtaDrive ata_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> chunks_;  // the image, written chunks only
};

}  // namespace tcmu_drive
