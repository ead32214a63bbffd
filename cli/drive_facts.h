// What `info` shows of a drive: its identity, capacity and interface, and
// what it offers of SMART and its self-tests, from ATA IDENTIFY DEVICE and
// the SMART data sector, or from NVMe Identify Controller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/ata_smart_read.h"
#include "platform/nvme_admin.h"

namespace storagediag_cli {

struct AtaFacts {
  std::string bus;  // the engine's bus name (SATA, USB ...), empty when not known
  std::string model, serial, firmware;
  // The world-wide name of words 108 to 111 (NAA 5h), as hex digits; empty
  // when the drive gives none.
  std::string worldWideName;
  std::optional<std::uint64_t> sectors;  // user-addressable logical sectors; none when the drive says 0
  std::uint32_t logicalSectorBytes = 512;
  std::optional<int> rotationRpm;        // 0 for a solid-state drive; none when not reported
  bool smartSupported = false;
  bool smartEnabled = false;
  bool selfTestSupported = false;        // IDENTIFY word 84/87 or the SMART data's capability
  bool conveyanceSupported = false;
  std::optional<int> shortPollingMinutes;     // the SMART data's recommended polling times
  std::optional<int> extendedPollingMinutes;
};

struct NvmeFacts {
  std::string bus;
  std::string model, serial, firmware;
  int pciVendorId = 0;
  int controllerId = 0;
  std::string version;                    // "1.4", empty when not reported
  std::optional<std::string> totalCapacityBytes;  // TNVMCAP, decimal; none when 0
  std::uint32_t namespaces = 0;
  bool selfTestSupported = false;         // OACS bit 4
  std::optional<int> extendedSelfTestMinutes;  // EDSTT
};

AtaFacts AtaFactsOf(const SmartSector& identify, const std::optional<SmartSector>& smartData);
NvmeFacts NvmeFactsOf(const platform::NvmeIdentifyData& identify);

std::string FormatAtaFacts(const AtaFacts& facts);
std::string FormatNvmeFacts(const NvmeFacts& facts);
nlohmann::ordered_json AtaFactsJson(const AtaFacts& facts);
nlohmann::ordered_json NvmeFactsJson(const NvmeFacts& facts);

}  // namespace storagediag_cli
