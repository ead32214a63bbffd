#include "cli/self_test_names.h"

namespace storagediag_cli {

std::string SelfTestKindName(bool nvme, int kind) {
  if (nvme) {
    switch (kind) {
      case 1: return "Short";
      case 2: return "Extended";
      case 0xE: return "Vendor specific";
      default: return "Code " + std::to_string(kind);
    }
  }
  const std::string mode = kind >= 128 ? " captive" : " offline";
  switch (kind & 0x7F) {
    case 0: return "Offline";
    case 1: return "Short" + mode;
    case 2: return "Extended" + mode;
    case 3: return "Conveyance" + mode;
    case 4: return "Selective" + mode;
    default: return "Vendor (" + std::to_string(kind) + ")";
  }
}

std::string SelfTestResultName(bool nvme, const platform::SelfTestLogEntry& entry) {
  if (nvme) {
    switch (entry.result) {
      case 0: return "Completed without error";
      case 1: return "Aborted: Device Self-test command";
      case 2: return "Aborted: controller reset";
      case 3: return "Aborted: namespace removed";
      case 4: return "Aborted: Format NVM";
      case 5: return "Fatal or unknown test error";
      case 6: return "Completed: failed segment unknown";
      case 7: return "Completed: failed segment " + std::to_string(entry.failingSegment.value_or(0));
      case 8: return "Aborted: unknown reason";
      case 9: return "Aborted: sanitize";
      default: return "Result " + std::to_string(entry.result);
    }
  }
  switch (entry.result) {
    case 0: return "Completed without error";
    case 1: return "Aborted by host";
    case 2: return "Interrupted (host reset)";
    case 3: return "Fatal or unknown error";
    case 4: return "Completed: unknown failure";
    case 5: return "Completed: electrical failure";
    case 6: return "Completed: servo/seek failure";
    case 7: return "Completed: read failure";
    case 8: return "Completed: handling damage";
    case 15: return "Self-test in progress";
    default: return "Result " + std::to_string(entry.result);
  }
}

}  // namespace storagediag_cli
