/*
 * Keeps drive snapshots in one SQLite file with three helpers: Statement wraps a prepared query,
 * Transaction a write that is undone unless committed, and Patiently repeats opening steps that
 * fail as Busy. The HistoryStore constructor makes the folder, opens the file, sets the
 * connection's modes and migrates the schema. Record then writes a drive row, a snapshot row and
 * the value rows under one lock, and Snapshots reads them back inside one read transaction. Errors
 * surface as HistoryError.
 */
#include "cli/history/history_store.h"
#include "cli/history/history_identity.h"
#include "cli/history/history_paths.h"

#include <sqlite3.h>

#include <chrono>
#include <iterator>
#include <thread>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/utf.h"

namespace storagediag_history {
namespace {

// Long enough for any other run's snapshot to be committed (a few rows),
// short enough that a file held by a stuck process is an error, not a hang.
constexpr int kBusyTimeoutMs = 30'000;
constexpr const char* kSeparators = "/\\";

// The schema, one step per version: step N takes a file of version N-1 to N.
// Version 1 held the ATA attributes only; 2 added the NVMe values and the
// newest self-test result; 3 the drives' model-and-serial keys.
constexpr const char* kMigrations[] = {
    // 0 -> 1
    "CREATE TABLE drives ("
    "  id INTEGER PRIMARY KEY,"
    "  identity TEXT NOT NULL UNIQUE,"
    "  model TEXT NOT NULL,"
    "  serial TEXT NOT NULL);"
    "CREATE TABLE snapshots ("
    "  id INTEGER PRIMARY KEY,"
    "  drive_id INTEGER NOT NULL REFERENCES drives(id),"
    "  taken_at INTEGER NOT NULL,"
    "  command TEXT NOT NULL,"
    "  bus TEXT NOT NULL,"
    "  failure_predicted INTEGER,"
    "  verdict TEXT NOT NULL);"
    "CREATE INDEX snapshots_by_drive ON snapshots(drive_id, taken_at, id);"
    "CREATE TABLE attributes ("
    "  snapshot_id INTEGER NOT NULL REFERENCES snapshots(id),"
    "  attribute_id INTEGER NOT NULL,"
    "  flags INTEGER NOT NULL,"
    "  value INTEGER NOT NULL,"
    "  worst INTEGER NOT NULL,"
    "  threshold INTEGER NOT NULL,"
    "  raw INTEGER NOT NULL,"
    "  PRIMARY KEY (snapshot_id, attribute_id)) WITHOUT ROWID;",
    // 1 -> 2
    "CREATE TABLE nvme_values ("
    "  snapshot_id INTEGER NOT NULL REFERENCES snapshots(id),"
    "  position INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  value TEXT NOT NULL,"
    "  PRIMARY KEY (snapshot_id, position)) WITHOUT ROWID;"
    "ALTER TABLE snapshots ADD COLUMN self_test_result INTEGER;"
    "ALTER TABLE snapshots ADD COLUMN self_test_lba INTEGER;"
    "ALTER TABLE snapshots ADD COLUMN self_test_hours INTEGER;",
    // 2 -> 3: each drive's model-and-serial key beside its identity, so
    // that a drive first kept under it keeps its history once its
    // world-wide name or EUI is read.
    "ALTER TABLE drives ADD COLUMN model_serial TEXT;"
    "UPDATE drives SET model_serial = identity WHERE identity LIKE 'ms:%';"
    "CREATE INDEX drives_by_model_serial ON drives(model_serial);",
};
// A new schema step needs a new entry at the end and a higher kSchemaVersion; changing just one
// stops the build. Editing an existing entry would not reach files already past it.
static_assert(std::size(kMigrations) == HistoryStore::kSchemaVersion);

// SQLITE_BUSY or SQLITE_LOCKED where no busy handler waited.
struct Busy : HistoryError {
  using HistoryError::HistoryError;
};

// The connection reports extended codes, whose low byte is the primary one: 517
// (SQLITE_BUSY_SNAPSHOT) & 0xFF is 5, SQLITE_BUSY. Comparing the whole value would miss it.
bool IsBusy(int result) { return (result & 0xFF) == SQLITE_BUSY || (result & 0xFF) == SQLITE_LOCKED; }

// Owns one prepared statement and finalizes it on leaving the scope, exceptions included.
// Parameters count from 1, result columns from 0, and db_ is borrowed.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (const int result = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); result != SQLITE_OK) {
      const std::string message = std::string("the history query failed: ") + sqlite3_errmsg(db);
      if (IsBusy(result)) throw Busy(message);
      throw HistoryError(message);
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(statement_, index, value));
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be bound.
  Statement& Bind(int index, const std::string& text) {
    Check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // An empty optional is stored as NULL. An unsigned value above the signed range is stored as a
  // negative number, and Optional casts it back to the same value: 2^64-1 goes in as -1.
  template <typename T>
  Statement& Bind(int index, const std::optional<T>& value) {
    if (value) return Bind(index, static_cast<std::int64_t>(*value));
    Check(sqlite3_bind_null(statement_, index));
    return *this;
  }
  // True while there is a row.
  bool Step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    const std::string message = std::string("the history file cannot be written or read: ") + sqlite3_errmsg(db_);
    if (IsBusy(result)) throw Busy(message);
    throw HistoryError(message);
  }
  // Needed before the next Bind: SQLite refuses to bind to a statement that has been stepped and
  // not reset.
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
  bool Null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
  }
  template <typename T>
  std::optional<T> Optional(int column) const {
    if (Null(column)) return std::nullopt;
    return static_cast<T>(Int(column));
  }

 private:
  void Check(int result) {
    if (result != SQLITE_OK) throw HistoryError(std::string("the history query failed: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

void Execute(sqlite3* db, const char* sql, const char* what) {
  char* message = nullptr;
  if (const int result = sqlite3_exec(db, sql, nullptr, nullptr, &message); result != SQLITE_OK) {
    // The text is copied before SQLite's message is freed; freeing null does nothing.
    const std::string text = std::string(what) + ": " + (message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    if (IsBusy(result)) throw Busy(text);
    throw HistoryError(text);
  }
}

// BEGIN IMMEDIATE ... COMMIT; rolled back when left by an exception.
class Transaction {
 public:
  // Taking the write lock at the start puts the wait for other writers here, before anything is
  // read or changed. If it throws, no transaction is open and the destructor does not run.
  explicit Transaction(sqlite3* db) : db_(db) { Execute(db, "BEGIN IMMEDIATE", "the history file is busy or cannot be written"); }
  ~Transaction() {
    if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    // A failing COMMIT leaves committed_ false, so the destructor still rolls back.
    Execute(db_, "COMMIT", "the history file cannot be written");
    committed_ = true;
  }

 private:
  sqlite3* db_;
  bool committed_ = false;
};

// A few steps of opening a file that another connection is making or
// recovering answer SQLITE_BUSY without waiting in the busy handler (the
// WAL's first set-up, its recovery after a killed writer): they are tried
// again, for as long as the busy timeout would have waited.
template <typename Step>
auto Patiently(Step step) {
  // The deadline is looked at only after a Busy, so step runs at least once; other exceptions pass
  // straight through. A retry runs step from its start, so it must be repeatable.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    try {
      return step();
    } catch (const Busy&) {
      if (std::chrono::steady_clock::now() >= deadline) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

// A newly made file answers 0, which starts the migrations at the first step.
int UserVersion(sqlite3* db) {
  Statement version(db, "PRAGMA user_version");
  return version.Step() ? static_cast<int>(version.Int(0)) : 0;
}

}  // namespace

bool HistoryAvailable() { return true; }

// Held by db_ before the file is opened, so that a throw later in the constructor still closes the
// handle, even one that a failed open left behind.
struct HistoryStore::Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close_v2(db); }
};

HistoryStore::HistoryStore(const std::string& path) : db_(std::make_unique<Connection>()) {
  // A bare name such as history.db has no folder to make, and neither has /history.db, whose slash
  // at 0 would give an empty folder name.
  if (const std::size_t slash = path.find_last_of(kSeparators); slash != std::string::npos && slash > 0) {
    const std::u16string folder = platform::ToUtf16(path.substr(0, slash));
    try {
      if (!platform::DirectoryExists(folder)) platform::CreateDirectories(folder);
    } catch (const platform::PlatformError& error) {
      throw HistoryError("the history folder cannot be made: " + error.message());
    }
  }
  // SQLITE_OPEN_NOFOLLOW refuses a path with a symbolic link in it. A failed open can still give a
  // handle, which holds the message.
  if (sqlite3_open_v2(path.c_str(), &db_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    const std::string message = db_->db ? sqlite3_errmsg(db_->db) : "out of memory";
    throw HistoryError("the history file cannot be opened: " + path + ": " + message);
  }
  sqlite3* db = db_->db;
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // WAL: readers never wait for a writer, and a commit is one append.
  // NORMAL is durable at each checkpoint and never corrupts in WAL mode.
  const std::string cannotOpen = "the history file cannot be opened: " + path;
  Patiently([&] { Execute(db, "PRAGMA journal_mode=WAL", cannotOpen.c_str()); });
  // Both settings belong to the connection and not to the file, unlike WAL mode, so they are set
  // on every open.
  Execute(db, "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON", cannotOpen.c_str());

  // The version is read again inside the write transaction: another run
  // may have migrated the file meanwhile.
  if (Patiently([&] { return UserVersion(db); }) == kSchemaVersion) return;
  // With two runs opening a version 2 file, the second waits here, then reads 3 and the loop below
  // has no step left. For a newer file the exception rolls the still empty transaction back.
  Transaction migration(db);
  const int version = UserVersion(db);
  if (version > kSchemaVersion)
    throw HistoryError("the history file " + path + " is of a newer schema (" + std::to_string(version) +
                       ") than this program knows (" + std::to_string(kSchemaVersion) + ")");
  // kMigrations[step] leads from version step to step + 1: a file of version 1 runs entries 1 and
  // 2. The version number is written in the same transaction, so a failure undoes the tables and
  // the number together.
  for (int step = version; step < kSchemaVersion; ++step)
    Execute(db, kMigrations[step], ("the history file cannot be migrated to version " + std::to_string(step + 1)).c_str());
  Execute(db, ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(), "the history file cannot be migrated");
  migration.Commit();
}

// Defined here because unique_ptr needs the complete Connection to delete it.
HistoryStore::~HistoryStore() = default;

std::int64_t HistoryStore::Record(const Snapshot& s, const std::function<void()>& insideTransaction) {
  // identity is unique in drives, so an empty one would merge the histories of nameless drives.
  if (s.identity.empty()) throw HistoryError("the drive has no identity to keep its history under");
  sqlite3* db = db_->db;
  const std::string modelSerial = ModelSerialIdentity(s.model, s.serial);
  // Declared before the statements, so that on an exception they are finalized first and the
  // rollback comes last.
  Transaction transaction(db);
  // A drive kept under its model and serial until now (its world-wide name
  // was not read before, or by an older version) takes its new identity
  // with its history.
  Statement adopt(db,
                  "UPDATE drives SET identity = ?1 WHERE identity = ?2 AND ?2 <> ?1 "
                  "AND NOT EXISTS (SELECT 1 FROM drives WHERE identity = ?1)");
  // With identity wwn:50 and key ms:A/1, the row ms:A/1 is renamed and keeps its id, so its
  // snapshots follow. If wwn:50 has a row already, nothing is renamed, as the names would clash.
  adopt.Bind(1, s.identity).Bind(2, modelSerial);
  adopt.Step();
  Statement drive(db,
                  "INSERT INTO drives(identity, model, serial, model_serial) VALUES (?1, ?2, ?3, ?4) "
                  "ON CONFLICT(identity) DO UPDATE SET model = excluded.model, serial = excluded.serial, "
                  "model_serial = excluded.model_serial RETURNING id");
  drive.Bind(1, s.identity).Bind(2, s.model).Bind(3, s.serial).Bind(4, modelSerial);
  if (!drive.Step()) throw HistoryError("the drive could not be added to the history");
  const std::int64_t driveId = drive.Int(0);
  // Runs the statement to its end, since SQLite refuses to commit while a writing statement is
  // unfinished.
  while (drive.Step()) {
  }

  Statement snapshot(db,
                     "INSERT INTO snapshots(drive_id, taken_at, command, bus, failure_predicted, verdict, "
                     "self_test_result, self_test_lba, self_test_hours) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  snapshot.Bind(1, driveId).Bind(2, s.takenAt).Bind(3, s.command).Bind(4, s.bus);
  snapshot.Bind(5, s.failurePredicted ? std::optional<std::int64_t>(*s.failurePredicted ? 1 : 0) : std::nullopt);
  snapshot.Bind(6, s.verdict).Bind(7, s.selfTestResult).Bind(8, s.selfTestLba).Bind(9, s.selfTestHours);
  snapshot.Step();
  const std::int64_t id = sqlite3_last_insert_rowid(db);

  Statement attribute(db,
                      "INSERT INTO attributes(snapshot_id, attribute_id, flags, value, worst, threshold, raw) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  bool reported = false;
  // Runs the callback at most once, inside the open transaction, so an exception from it undoes
  // the whole snapshot. With five attributes it runs at index 2, after two rows.
  const auto reachedMiddle = [&] {
    if (insideTransaction && !reported) {
      reported = true;
      insideTransaction();
    }
  };
  for (std::size_t i = 0; i < s.attributes.size(); ++i) {
    const AttributeSample& a = s.attributes[i];
    if (i == s.attributes.size() / 2) reachedMiddle();
    attribute.Bind(1, id).Bind(2, a.id).Bind(3, a.flags).Bind(4, a.value).Bind(5, a.worst).Bind(6, a.threshold);
    // Keeps the low 48 bits, which fit a signed 64-bit column without turning negative.
    attribute.Bind(7, static_cast<std::int64_t>(a.raw & 0xFFFF'FFFF'FFFFull));
    attribute.Step();
    attribute.Reset();
  }
  Statement value(db, "INSERT INTO nvme_values(snapshot_id, position, name, value) VALUES (?1, ?2, ?3, ?4)");
  std::int64_t position = 0;
  for (const auto& [name, text] : s.nvme) {
    // The position is part of the primary key, so the order survives and a repeated name does not
    // clash.
    value.Bind(1, id).Bind(2, position++).Bind(3, name).Bind(4, text);
    value.Step();
    value.Reset();
  }
  // Covers a snapshot without attributes, where the loop never reached the middle.
  reachedMiddle();
  transaction.Commit();
  return id;
}

std::vector<HistoryStore::Drive> HistoryStore::Drives() const {
  Statement query(db_->db, "SELECT identity, model, serial FROM drives ORDER BY identity");
  std::vector<Drive> drives;
  while (query.Step()) drives.push_back({query.Text(0), query.Text(1), query.Text(2)});
  return drives;
}

std::vector<Snapshot> HistoryStore::Snapshots(const std::string& identity, std::size_t limit,
                                              const std::string& modelSerial) const {
  sqlite3* db = db_->db;
  // One read transaction, so the snapshots and their rows agree.
  Execute(db, "BEGIN", "the history file cannot be read");
  // Ends the read transaction on every way out. It is declared before the statements, so they are
  // finalized ahead of the COMMIT.
  struct End {
    sqlite3* db;
    ~End() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
  } end{db};
  // The inner query takes the newest rows and the outer one turns them round: times 10, 20, 30
  // with limit 2 give 30, 20 and then 20, 30. The id settles the order within one second.
  Statement query(db,
                  "SELECT * FROM (SELECT s.id, d.model, d.serial, s.taken_at, s.command, s.bus, s.failure_predicted, "
                  "s.verdict, s.self_test_result, s.self_test_lba, s.self_test_hours "
                  "FROM snapshots s JOIN drives d ON d.id = s.drive_id WHERE d.identity = ?1 "
                  "OR (d.identity = ?3 AND ?3 <> '') "
                  "ORDER BY s.taken_at DESC, s.id DESC LIMIT ?2) ORDER BY taken_at, id");
  // A negative LIMIT means no limit to SQLite, which is how 0 returns everything.
  query.Bind(1, identity).Bind(2, limit == 0 ? std::int64_t{-1} : static_cast<std::int64_t>(limit)).Bind(3, modelSerial);
  std::vector<Snapshot> snapshots;
  while (query.Step()) {
    Snapshot s;
    s.id = query.Int(0);
    // The asked identity is filled in even for rows found under the model and serial, so the list
    // reads as one drive's.
    s.identity = identity;
    s.model = query.Text(1);
    s.serial = query.Text(2);
    s.takenAt = query.Int(3);
    s.command = query.Text(4);
    s.bus = query.Text(5);
    if (!query.Null(6)) s.failurePredicted = query.Int(6) != 0;
    s.verdict = query.Text(7);
    s.selfTestResult = query.Optional<int>(8);
    s.selfTestLba = query.Optional<std::uint64_t>(9);
    s.selfTestHours = query.Optional<std::uint64_t>(10);
    snapshots.push_back(std::move(s));
  }
  Statement attributes(db,
                       "SELECT attribute_id, flags, value, worst, threshold, raw FROM attributes "
                       "WHERE snapshot_id = ?1 ORDER BY attribute_id");
  Statement values(db, "SELECT name, value FROM nvme_values WHERE snapshot_id = ?1 ORDER BY position");
  for (Snapshot& s : snapshots) {
    attributes.Bind(1, s.id);
    while (attributes.Step())
      s.attributes.push_back({static_cast<int>(attributes.Int(0)), static_cast<int>(attributes.Int(1)),
                              static_cast<int>(attributes.Int(2)), static_cast<int>(attributes.Int(3)),
                              static_cast<int>(attributes.Int(4)), static_cast<std::uint64_t>(attributes.Int(5))});
    attributes.Reset();
    values.Bind(1, s.id);
    while (values.Step()) s.nvme.emplace_back(values.Text(0), values.Text(1));
    values.Reset();
  }
  return snapshots;
}

}  // namespace storagediag_history
