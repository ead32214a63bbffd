// What the WMI front (wmi_front.h) asks of a world: which classes it has in
// which namespace, and a class's instances, as data. Each world has one
// provider: Linux (the disks and arrays of sysfs;
// posix/wmi_provider_posix.cpp) and the simulated machine
// (sim/wmi_provider_sim.cpp). The front owns the query's reading
// (wmi_query.h), the refusals of a query no world understands and the hook
// point. Platform-internal.
#pragma once

#include <string_view>
#include <vector>

#include "platform/wmi.h"
#include "platform/wmi_query.h"

namespace platform::devices {

// A query as the caller gave it, in UTF-8, for the errors a world raises.
struct WmiQueryText {
  std::string_view wmiNamespace;
  std::string_view query;
};

class WmiProvider {
 public:
  virtual ~WmiProvider() = default;

  // Whether the world has the namespace at all.
  virtual bool HasNamespace(wmi_query::Namespace /*where*/) const { return true; }

  // Whether the class lives in that namespace in this world.
  virtual bool HasClass(wmi_query::Namespace where, std::string_view className) const = 0;

  // The class's instances; raises PlatformError (Kind::Wmi) as a failing
  // query does (wmi_query::Error with the query's own words, or the
  // world's own message).
  virtual std::vector<WmiInstance> InstancesOf(std::string_view className, const WmiQueryText& query) const = 0;
};

}  // namespace platform::devices
