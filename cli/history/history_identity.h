// The key a drive's history is kept under: its world-wide name (ATA, SCSI)
// or its NVMe EUI-64 / NGUID when the drive gives one, else its model and
// serial. Never its row or kernel name, which change with the port.
#pragma once

#include <string>

namespace storagediag_history {

// "wwn:<hex>", "eui:<hex>" or "ms:<model>/<serial>" (blanks trimmed, the
// "/" in either escaped). Empty when the drive gives none of them.
std::string HistoryIdentity(const std::string& wwn, const std::string& eui, const std::string& model,
                            const std::string& serial);

}  // namespace storagediag_history

namespace storagediag_history {

// The drive's model-and-serial key ("ms:..."), which the store keeps beside
// its identity; empty when it gives neither.
inline std::string ModelSerialIdentity(const std::string& model, const std::string& serial) {
  return HistoryIdentity("", "", model, serial);
}

}  // namespace storagediag_history
