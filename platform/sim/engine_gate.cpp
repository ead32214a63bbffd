#include "platform/sim/engine_gate.h"

#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace sim {
namespace {

constexpr char16_t kStepPrefix[] = u"step-";
constexpr char16_t kOpen[] = u"open";
constexpr char16_t kEnginePrefix[] = u"engine-";
// How often the engine looks for a release. The look is cheap (one folder
// listing) and the wait ends at the first look after the release.
constexpr auto kLookEvery = std::chrono::milliseconds(1);

}  // namespace

EngineGate::EngineGate()
    : path_(platform::CreateTemporaryDirectory(u"sdgate")), folder_(platform::ToUtf8(path_)) {}

EngineGate::~EngineGate() {
  try {
    platform::RemoveDirectoryTree(path_);
  } catch (const platform::PlatformError&) {
    // A folder that cannot be removed is left for the system's clean-up.
  }
}

void EngineGate::Release(int steps) {
  for (int i = 0; i < steps; ++i) {
    const int number = released_.fetch_add(1) + 1;
    platform::WriteWholeFile(platform::JoinPath(path_, kStepPrefix + platform::ToUtf16(std::to_string(number))), "");
  }
}

void EngineGate::Open() { platform::WriteWholeFile(platform::JoinPath(path_, kOpen), ""); }

std::vector<unsigned long> EngineGate::Engines() const {
  std::vector<unsigned long> engines;
  for (const std::u16string& name : platform::ListDirectory(path_))
    if (name.rfind(kEnginePrefix, 0) == 0)
      engines.push_back(std::stoul(platform::ToUtf8(name.substr(std::char_traits<char16_t>::length(kEnginePrefix)))));
  return engines;
}

bool TakeEngineStep(const std::string& folder, std::chrono::milliseconds limit) {
  const std::u16string path = platform::ToUtf16(folder);
  const std::u16string open = platform::JoinPath(path, kOpen);
  const std::u16string self =
      platform::JoinPath(path, kEnginePrefix + platform::ToUtf16(std::to_string(platform::GetCurrentProcessId())));
  if (!platform::FileExists(self)) platform::WriteWholeFile(self, "");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (platform::FileExists(open)) return true;
    // A release that is still being made cannot be deleted yet on every
    // system; it is taken at a later look.
    for (const std::u16string& name : platform::ListDirectory(path))
      if (name.rfind(kStepPrefix, 0) == 0 && platform::DeleteFileW(platform::JoinPath(path, name))) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLookEvery);
  }
}

}  // namespace sim
