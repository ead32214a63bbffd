// The history store: every snapshot the program took of a drive, in one
// SQLite file, keyed by the drive's identity (history_identity.h) rather
// than by its row or kernel name, so that a drive keeps its history when
// it moves to another port.
//
// The file is shared by every run of the program on the machine: it is in
// WAL mode with a busy timeout, and each write (a snapshot with all its
// rows, a schema migration) is one BEGIN IMMEDIATE transaction, so a run
// killed at any moment leaves the snapshots before it whole and no part
// of its own, and runs side by side wait for each other instead of losing
// rows. The schema's version is the file's user_version; an older file is
// migrated step by step when it is opened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace storagediag_history {

// The file cannot be opened, read or written; the message says why.
class HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AttributeSample {
  int id = 0;
  int flags = 0;
  int value = 0;
  int worst = 0;
  int threshold = 0;
  std::uint64_t raw = 0;  // all 48 bits
  friend bool operator==(const AttributeSample&, const AttributeSample&) = default;
};

struct Snapshot {
  std::int64_t id = 0;          // given by the store
  std::string identity;         // HistoryIdentity's key
  std::string model;
  std::string serial;
  std::int64_t takenAt = 0;     // seconds since 1970 (UTC)
  std::string command;          // smart, health, test
  std::string bus;              // ata, nvme, unknown
  std::vector<AttributeSample> attributes;
  // The NVMe health values by name (as the JSON of `smart` names them),
  // in decimal: the 128-bit counters do not fit a number.
  std::vector<std::pair<std::string, std::string>> nvme;
  std::optional<bool> failurePredicted;
  std::string verdict;          // passed, warning, failed, ... (empty: none)
  std::optional<int> selfTestResult;  // the newest self-test log entry's result
  std::optional<std::uint64_t> selfTestLba;
  std::optional<std::uint64_t> selfTestHours;  // its power-on hours
};

class HistoryStore {
 public:
  static constexpr int kSchemaVersion = 3;

  // Opens the file, making it (and its folder) when missing, and migrates
  // an older schema. A file of a newer schema is refused. Throws HistoryError.
  explicit HistoryStore(const std::string& path);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Adds the snapshot in one transaction; its id. A drive kept so far under
  // its model and serial ("ms:...") takes the snapshot's identity (its
  // world-wide name or EUI), history and all. `insideTransaction`, when
  // given, runs once the snapshot's first rows are written and before the
  // commit (a caller that must act at that moment: the crash tests).
  std::int64_t Record(const Snapshot& snapshot, const std::function<void()>& insideTransaction = {});

  // The drive's snapshots, oldest first; the newest `limit` when it is not 0.
  // With `modelSerial` (ModelSerialIdentity) also those still kept under
  // the drive's model and serial, as before its world-wide name was read.
  std::vector<Snapshot> Snapshots(const std::string& identity, std::size_t limit = 0,
                                  const std::string& modelSerial = "") const;
  // The identities of every drive in the store, with their newest model and serial.
  struct Drive {
    std::string identity;
    std::string model;
    std::string serial;
  };
  std::vector<Drive> Drives() const;

 private:
  struct Connection;
  std::unique_ptr<Connection> db_;
};

}  // namespace storagediag_history
