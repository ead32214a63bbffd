// The registry of handed-out objects, its counts and its journal.
#include "tools/tarnix/object_registry.h"

#include <map>
#include <mutex>  // std::lock_guard

#include "platform/lock.h"

namespace tarnix_stand_in {
namespace {

// Owns the object; the name is kept so that its deletion can be journaled.
struct Entry {
  std::unique_ptr<Handed> object;
  std::string name;
};

// Keyed by the interface pointer the caller holds, which can differ from the address of the Handed
// base in the same object. All members are guarded by lock.
struct Registry {
  platform::SlimLock lock;
  std::map<void*, Entry> live;
  TXStandInCounts counts{};
  std::string journal;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: objects may come back during exit
  return *registry;
}

// The caller must already hold the registry's lock. An empty name leaves out the space, giving
// "delete null" and not "delete null ".
void Log(Registry& r, std::string_view event, std::string_view name) {
  r.journal.append(event);
  if (!name.empty()) r.journal.append(" ").append(name);
  r.journal.push_back('\n');
}

}  // namespace

void Enter(std::unique_ptr<Handed> object, void* pointer, std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  r.live.emplace(pointer, Entry{std::move(object), std::string(name)});
  ++r.counts.handedOut;
  Log(r, "new", name);
}

void NoteNullAnswer(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  ++r.counts.nullAnswers;
  Log(r, "null", name);
}

void NoteThrow(std::string_view operation) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  Log(r, "throw", operation);
}

// Every call moves exactly one of three counters: null, stray or released. The order of the two
// locals matters: they are destroyed in reverse, so the guard unlocks before doomed runs the
// object's destructor.
void Release(void* pointer) {
  Registry& r = TheRegistry();
  std::unique_ptr<Handed> doomed;  // destroyed after the lock is given up
  std::lock_guard guard(r.lock);
  if (pointer == nullptr) {
    ++r.counts.nullReleases;
    Log(r, "delete null", "");
    return;
  }
  auto found = r.live.find(pointer);
  if (found == r.live.end()) {
    ++r.counts.strayReleases;
    Log(r, "delete stray", "");
    return;
  }
  doomed = std::move(found->second.object);
  // Must precede the erase, which destroys the entry and its name.
  Log(r, "delete", found->second.name);
  r.live.erase(found);
  ++r.counts.released;
}

TXStandInCounts Counts() {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  return r.counts;
}

std::string Journal() {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  return r.journal;
}

// Leaves live alone, so an object handed out before the reset and deleted after it counts only as
// released, and released can then exceed handedOut.
void Reset() {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  r.counts = {};
  r.journal.clear();
}

}  // namespace tarnix_stand_in
