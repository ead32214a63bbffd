// The history store of a build without SQLite (the Windows cross-build):
// every use says so.
#include "cli/history/history_paths.h"
#include "cli/history/history_store.h"

namespace storagediag_history {

bool HistoryAvailable() { return false; }

struct HistoryStore::Connection {};

HistoryStore::HistoryStore(const std::string&) {
  throw HistoryError("the history store is not in this build (it was built without SQLite)");
}
HistoryStore::~HistoryStore() = default;
std::int64_t HistoryStore::Record(const Snapshot&, const std::function<void()>&) { return 0; }
std::vector<Snapshot> HistoryStore::Snapshots(const std::string&, std::size_t, const std::string&) const { return {}; }
std::vector<HistoryStore::Drive> HistoryStore::Drives() const { return {}; }

}  // namespace storagediag_history
