// The PCIe links of the machine's storage controllers, as Linux's sysfs
// shows them (/sys/bus/pci/devices/<address>/), for the posix backend of
// the sibling PCIe wrapper (service_pavrin_posix.cpp). The sysfs root is a
// parameter, so that a copied or made-up tree can be read in its place.
//
// Each link has two ends: the device that faces upstream (an endpoint such
// as the controller, or a switch's upstream port) and the port above it (a
// root port or a switch's downstream port). Both ends show the link's
// current speed and width; each shows its own maximum. A link is degraded
// when it runs slower or narrower than the lower of the two maxima: a port
// that allows more than its device is no fault of the link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pci {

// A storage controller (PCI class 01xxxx): its address ("0000:01:00.0")
// and a description without commas or line feeds.
struct StorageController {
  std::string address;
  std::string description;
};

// The storage controllers under <sysfsRoot>/bus/pci/devices, by address.
// None when the tree has no PCI bus.
std::vector<StorageController> StorageControllers(const std::filesystem::path& sysfsRoot);

// The controller of that address, or none: a plain address of the tree
// (no path) whose class is storage.
std::optional<StorageController> FindStorageController(const std::filesystem::path& sysfsRoot,
                                                       std::string_view address);

enum class LinkVerdict {
  Full,           // at the speed and width both ends allow
  Degraded,       // below what both ends allow
  NoInformation,  // a value is missing or reads "Unknown" / an impossible width
  NoLink,         // no PCIe link above the device (one on the root complex, a conventional one)
};

// Speeds in tenths of GT/s (25 for 2.5 GT/s), widths in lanes.
struct LinkReport {
  std::string device;  // the end that faces upstream
  std::string port;    // the port above it; empty for NoLink
  LinkVerdict verdict = LinkVerdict::NoInformation;
  // Full and Degraded: the link's current values, the lower of the two
  // ends' maxima, and each end's own.
  int currentSpeed = 0, currentWidth = 0;
  int capableSpeed = 0, capableWidth = 0;
  int deviceSpeed = 0, deviceWidth = 0;
  int portSpeed = 0, portWidth = 0;
  std::string missing;                       // NoInformation: "<address> <attribute> <what>"
};

// The links from the controller up to the root complex, nearest first:
// the controller with its port, then each switch's upstream port with the
// port above it; a device without link attributes (not PCI Express) is
// passed over. Never fails: what cannot be read is NoInformation.
std::vector<LinkReport> LinkReports(const std::filesystem::path& sysfsRoot, std::string_view controller);

// The result message of a link: "PCIe link (<device> to <port>) link test
// 2 result code <code> ..." where the code, the sixth word after the ")",
// is 0100 for Full, 0104 for Degraded, 0101 for NoInformation and 0102 for
// NoLink, and the message ends in "/ Link Up", "/ Link Degraded",
// "/ Link Unknown" or "/ Link None". Full and Degraded go on with
// "now 2.5 GT/s x1 capable 8.0 GT/s x4 (device 8.0 GT/s x4, port 16.0 GT/s x8)".
std::string Message(const LinkReport& report);

// The whole pcie_results.xml of a controller's test.
std::string ResultsDocument(const StorageController& controller, const std::vector<LinkReport>& reports);

}  // namespace platform::pci
