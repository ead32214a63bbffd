// The history store on real SQLite files: what a snapshot keeps, the
// schema's migration, writers side by side in processes of their own, and
// a writer killed with SIGKILL inside its transaction.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/history/history_identity.h"
#include "cli/history/history_store.h"
#include "platform/utf.h"
#include "tests/support/system_test.h"
#include "tests/support/test_support.h"

// Checks the store from two sides: through its own API, and through plain SQL on separate
// connections that show what the file itself holds. The fixture gives the tests a database path,
// those SQL helpers, a sample snapshot and a way to run a writer program as a child process. The
// migration tests first build an old file by hand and then let the store's constructor upgrade it.
// The process tests go from Start, with pipes on the child's standard input and output, to Wait,
// which collects the child and closes the pipes. The global below hands the test's own environment
// on to those children.
extern char** environ;

namespace {

using namespace storagediag_history;

class HistoryStoreTest : public testing_support::SystemTest {
 protected:
  // Builds a path only; the database comes into being when a store or Execute opens it. Tests that
  // run in rounds append the round's number, giving history.db0, history.db1 and so on.
  std::string File() const { return platform::ToUtf8(WorkFolder()) + "/history.db"; }
  static std::string Writer() { return platform::ToUtf8(testing_support::ProgramDir()) + "/history_writer"; }

  // A query's rows, each as text joined by "|", on a connection of its own.
  static std::vector<std::string> Rows(const std::string& file, const std::string& sql) {
    // Opened read-only, so a wrong path fails here instead of creating an empty database. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value; after a
    // failed prepare the statement stays null, the loop is skipped and the result is empty.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        // SQLite owns this text and may free it at the next step, so it is copied into the row at
        // once. An SQL NULL comes back as a null pointer and is written as "NULL": the columns 1
        // and NULL give "1|NULL".
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        row += (c ? "|" : "") + std::string(text ? text : "NULL");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    // The statement has to be finalized first: sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_close(db);
    return rows;
  }

  // Runs the statements on a connection of its own; true when they all ran.
  static bool Execute(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // sqlite3_open creates a missing file, which is how the migration tests make theirs.
    // sqlite3_exec stops at the first statement that fails, and the ones before it stay in effect
    // unless the SQL opened a transaction.
    bool ran = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
               sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closed even when opening failed, since SQLite usually hands out a connection object then
    // too.
    sqlite3_close(db);
    return ran;
  }

  // Version 1 as it was written: attributes only, no NVMe values and no
  // self-test columns.
  static constexpr const char* kVersion1Schema =
      "CREATE TABLE drives (id INTEGER PRIMARY KEY, identity TEXT NOT NULL UNIQUE, model TEXT NOT NULL, serial TEXT NOT NULL);"
      "CREATE TABLE snapshots (id INTEGER PRIMARY KEY, drive_id INTEGER NOT NULL REFERENCES drives(id), taken_at INTEGER NOT NULL,"
      " command TEXT NOT NULL, bus TEXT NOT NULL, failure_predicted INTEGER, verdict TEXT NOT NULL);"
      "CREATE INDEX snapshots_by_drive ON snapshots(drive_id, taken_at, id);"
      "CREATE TABLE attributes (snapshot_id INTEGER NOT NULL REFERENCES snapshots(id), attribute_id INTEGER NOT NULL,"
      " flags INTEGER NOT NULL, value INTEGER NOT NULL, worst INTEGER NOT NULL, threshold INTEGER NOT NULL,"
      " raw INTEGER NOT NULL, PRIMARY KEY (snapshot_id, attribute_id)) WITHOUT ROWID;";

  // With no world-wide name and no EUI the identity is "ms:Kaldra KS870/KS87A0512G4471", the key
  // the version 2 test inserts by hand. Tests change single fields of this copy, and some rely on
  // its model and serial staying as they are.
  static Snapshot Sample() {
    Snapshot s;
    s.identity = HistoryIdentity("", "", "Kaldra KS870", "KS87A0512G4471");
    s.model = "Kaldra KS870";
    s.serial = "KS87A0512G4471";
    s.takenAt = 1'767'225'600;
    s.command = "health";
    s.bus = "ata";
    // Values chosen at the edges: the first raw value has all 48 bits set, so any narrowing on the
    // way to the file and back would show, and its value 9 lies below the threshold 10, in line
    // with failurePredicted. The second raw value packs three 16-bit words, 55, 20 and 33.
    s.attributes = {{.id = 5, .flags = 0x33, .value = 9, .worst = 9, .threshold = 10, .raw = 0xFFFF'FFFF'FFFFull},
                    {.id = 194, .flags = 0x22, .value = 67, .worst = 55, .threshold = 0, .raw = 0x0037'0014'0021ull}};
    s.failurePredicted = true;
    s.verdict = "warning";
    s.selfTestResult = 7;
    s.selfTestLba = 0x0FFF'FFFF;
    s.selfTestHours = 5210;
    return s;
  }

  // Plain numbers without a destructor: whoever calls Start has to pass the result to Wait, or the
  // descriptors and the ended process are left behind.
  struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output, read end
    int in = -1;   // its standard input, write end
  };
  // The first argument is the program's path, used as it is, since posix_spawn does not search
  // PATH.
  static Child Start(const std::vector<std::string>& arguments) {
    int outPipe[2], inPipe[2];
    // Close-on-exec keeps children that run side by side from inheriting each other's pipe ends. A
    // stray write end held by a sibling would keep a pipe open after its own child had ended.
    EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(inPipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates at 1 and 0 do not carry the close-on-exec flag, so they survive into the
    // program while the original descriptors close.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    // The pointers lead into the strings of arguments, which outlive the spawn call. The list must
    // end with a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    // The child has its own copies by now, so the parent gives up the ends it does not use. If it
    // kept the write end of the output pipe, a read from child.out would never see the end of the
    // output after the child died.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(inPipe[0]);
    child.out = outPipe[0];
    child.in = inPipe[1];
    return child;
  }
  // Returns the raw wait status, to be taken apart with WIFEXITED, WIFSIGNALED and the like. The
  // pipes stay open and unread until the child has ended, so it must finish without waiting for
  // the end of its input or filling the output pipe, or have been killed before.
  static int Wait(Child& child) {
    int status = 0;
    EXPECT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ::close(child.out);
    ::close(child.in);
    return status;
  }
};

TEST_F(HistoryStoreTest, SnapshotKeepsEveryValueWholeAndComesBackInOrder) {
  Snapshot first = Sample();
  first.nvme = {{"criticalWarning", "0"}, {"dataUnitsWritten", "340282366920938463463374607431768211455"}};
  Snapshot second = Sample();
  // Recording order and time order disagree on purpose: second is stored last but must come back
  // as all[0], which shows that the store sorts by takenAt.
  second.takenAt = first.takenAt - 60;  // taken earlier, recorded later
  second.failurePredicted.reset();
  second.selfTestResult.reset();
  second.selfTestLba.reset();
  {
    // The inner block closes this store, so the checks below read through a new one what really
    // reached the file.
    HistoryStore store(File());
    store.Record(first);
    store.Record(second);
  }
  HistoryStore store(File());
  const std::vector<Snapshot> all = store.Snapshots(first.identity);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].takenAt, second.takenAt);
  EXPECT_EQ(all[1].attributes, first.attributes);  // the 48-bit raw values whole
  EXPECT_EQ(all[1].nvme, first.nvme);              // a 128-bit counter as its decimal text
  EXPECT_EQ(all[1].failurePredicted, std::optional<bool>(true));
  EXPECT_EQ(all[0].failurePredicted, std::nullopt);
  EXPECT_EQ(all[1].selfTestResult, 7);
  EXPECT_EQ(all[1].selfTestLba, 0x0FFF'FFFFu);
  EXPECT_EQ(all[0].selfTestResult, std::nullopt);
  // A limit of 1 keeps the newest snapshot, not the first of the ascending list, which would be
  // second.
  EXPECT_EQ(store.Snapshots(first.identity, 1).front().takenAt, first.takenAt);  // the newest
  ASSERT_EQ(store.Drives().size(), 1u);
  // WAL mode is recorded in the file, so a separate connection sees it too.
  EXPECT_EQ(Rows(File(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(Rows(File(), "PRAGMA user_version"), std::vector<std::string>{std::to_string(HistoryStore::kSchemaVersion)});
}

TEST_F(HistoryStoreTest, IdentityIsTheWorldWideNameOrEuiElseModelAndSerial) {
  struct Case {
    const char* name;
    const char* wwn;
    const char* eui;
    const char* model;
    const char* serial;
    const char* identity;
  };
  // The cases show the normal form: "0x" and hyphens go, letters become lower case, and a name of
  // zeros counts as missing. Model and serial are trimmed, and "/" and "%" inside them are
  // escaped, so "A/B" with "1%2" gives "A%2FB/1%252" and the one bare slash always separates the
  // two.
  const Case cases[] = {
      {.name = "wwn", .wwn = "0x5000C500A1B2C3D4", .eui = "", .model = "M", .serial = "S", .identity = "wwn:5000c500a1b2c3d4"},
      {.name = "eui", .wwn = "", .eui = "00-25-38-B1-71-B0-1D-3E", .model = "M", .serial = "S", .identity = "eui:002538b171b01d3e"},
      {.name = "zero eui", .wwn = "0000", .eui = "0000000000000000", .model = " M ", .serial = "S ", .identity = "ms:M/S"},
      {.name = "slash", .wwn = "", .eui = "", .model = "A/B", .serial = "1%2", .identity = "ms:A%2FB/1%252"},
      {.name = "none", .wwn = "", .eui = "", .model = " ", .serial = "", .identity = ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HistoryIdentity(c.wwn, c.eui, c.model, c.serial), c.identity) << c.name;
  // A drive without identity has no history to keep.
  Snapshot s = Sample();
  s.identity.clear();
  HistoryStore store(File());
  EXPECT_THROW(store.Record(s), HistoryError);
}

TEST_F(HistoryStoreTest, FileOfThePreviousSchemaIsMigratedWithItsSnapshots) {
  // The raw value 281474976710655 is 2^48 - 1, the same number as 0xFFFF'FFFF'FFFF in the check
  // below.
  ASSERT_TRUE(Execute(File(), std::string(kVersion1Schema) +
                                 "INSERT INTO drives VALUES (1, 'ms:Old/1', 'Old', '1');"
                                 "INSERT INTO snapshots VALUES (1, 1, 100, 'smart', 'ata', 0, 'passed');"
                                 "INSERT INTO attributes VALUES (1, 5, 51, 100, 100, 10, 281474976710655);"
                                 "PRAGMA user_version = 1;"));

  HistoryStore store(File());
  std::vector<Snapshot> old = store.Snapshots("ms:Old/1");
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].attributes, (std::vector<AttributeSample>{{5, 51, 100, 100, 10, 0xFFFF'FFFF'FFFFull}}));
  // The old rows have nothing for the self-test columns added later, and that must read as no
  // value, not as a result of 0.
  EXPECT_EQ(old[0].selfTestResult, std::nullopt);
  Snapshot next = Sample();
  next.identity = "ms:Old/1";
  next.nvme = {{"mediaAndDataIntegrityErrors", "3"}};
  // Recording NVMe values proves that the migrated file also takes the data version 1 had no table
  // for.
  store.Record(next);
  EXPECT_EQ(store.Snapshots("ms:Old/1").back().nvme, next.nvme);
  EXPECT_EQ(Rows(File(), "PRAGMA user_version"), std::vector<std::string>{std::to_string(HistoryStore::kSchemaVersion)});
}

// A file of version 2, whose drives are kept under their model and serial:
// migrated, its drive found by its world-wide name with the older
// snapshots (before any new one), and adopted by the first snapshot under
// that name, history and all; another drive of the same model and serial
// whose name differs stays apart.
TEST_F(HistoryStoreTest, FileOfVersion2KeepsItsDrivesHistoryOnceItsWorldWideNameIsRead) {
  // Version 2 as it was written: version 1 and its step to 2.
  ASSERT_TRUE(Execute(File(), std::string(kVersion1Schema) +
                                 "CREATE TABLE nvme_values (snapshot_id INTEGER NOT NULL REFERENCES snapshots(id),"
                                 " position INTEGER NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,"
                                 " PRIMARY KEY (snapshot_id, position)) WITHOUT ROWID;"
                                 "ALTER TABLE snapshots ADD COLUMN self_test_result INTEGER;"
                                 "ALTER TABLE snapshots ADD COLUMN self_test_lba INTEGER;"
                                 "ALTER TABLE snapshots ADD COLUMN self_test_hours INTEGER;"
                                 "INSERT INTO drives VALUES (1, 'ms:Kaldra KS870/KS87A0512G4471', 'Kaldra KS870', 'KS87A0512G4471');"
                                 "INSERT INTO snapshots VALUES (1, 1, 100, 'health', 'ata', 0, 'passed', 0, NULL, 5000);"
                                 "INSERT INTO attributes VALUES (1, 5, 51, 100, 100, 10, 0);"
                                 "PRAGMA user_version = 2;"));

  const std::string name = HistoryIdentity("0x5000C500A1B2C3D4", "", "Kaldra KS870", "KS87A0512G4471");
  const std::string modelSerial = ModelSerialIdentity("Kaldra KS870", "KS87A0512G4471");
  HistoryStore store(File());
  // A literal, unlike the checks against kSchemaVersion elsewhere: this line has to change when
  // the schema gets a new version.
  EXPECT_EQ(Rows(File(), "PRAGMA user_version"), std::vector<std::string>{"3"});
  // The third argument is a second key to look under, and the limit 0 means no limit. The next
  // check, without that key, finds nothing: reading alone does not move the history to the new
  // name.
  ASSERT_EQ(store.Snapshots(name, 0, modelSerial).size(), 1u) << "found before any snapshot under its name";
  EXPECT_EQ(store.Snapshots(name).size(), 0u);

  Snapshot next = Sample();
  next.identity = name;
  next.takenAt = 200;
  // Model and serial match the old drive's, so this call puts the existing drive row under the new
  // name instead of adding one. That is why the snapshot taken at 100 now comes back under name,
  // and why Drives still counts one.
  store.Record(next);
  const std::vector<Snapshot> all = store.Snapshots(name);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].takenAt, 100);
  EXPECT_EQ(all[0].selfTestHours, 5000u);
  EXPECT_EQ(all[1].takenAt, 200);
  EXPECT_EQ(store.Snapshots(name, 0, modelSerial).size(), 2u) << "counted once";
  EXPECT_EQ(store.Snapshots(modelSerial).size(), 0u) << "nothing left under the old key";
  ASSERT_EQ(store.Drives().size(), 1u);
  EXPECT_EQ(store.Drives()[0].identity, name);
  EXPECT_EQ(Rows(File(), "SELECT model_serial FROM drives"), std::vector<std::string>{modelSerial});

  // A second drive of the same model and serial (a clone) with a name of its own.
  Snapshot clone = Sample();
  clone.identity = HistoryIdentity("0x5000C500FFFFFFFF", "", clone.model, clone.serial);
  // The row with this model and serial already has a world-wide name, so it is not taken over
  // again and the clone gets a row of its own.
  store.Record(clone);
  EXPECT_EQ(store.Snapshots(clone.identity).size(), 1u);
  EXPECT_EQ(store.Snapshots(name).size(), 2u);
  EXPECT_EQ(store.Drives().size(), 2u);
}

TEST_F(HistoryStoreTest, FileOfANewerSchemaIsRefusedAndLeftAsItIs) {
  { HistoryStore store(File()); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // The refusal has to come from the constructor, before anything is written; the version still
  // reading 99 afterwards shows that the file was not migrated.
  EXPECT_THROW(HistoryStore store(File()), HistoryError);
  EXPECT_EQ(Rows(File(), "PRAGMA user_version"), std::vector<std::string>{"99"});
}

TEST_F(HistoryStoreTest, WritersSideBySideLoseNoRow) {
  // A fresh file each round, so the first opening (the migration) races too.
  constexpr int kWriters = 8;
  constexpr int kEach = 40;
  for (int round = 0; round < 3; ++round) {
    const std::string file = File() + std::to_string(round);
    std::vector<Child> children;
    // All writers are started before the first Wait, otherwise they would run one after another.
    // Each has its own identity, so a missing snapshot can be traced to its writer.
    for (int w = 0; w < kWriters; ++w)
      children.push_back(Start({Writer(), file, "ms:W/" + std::to_string(w), std::to_string(kEach)}));
    for (Child& child : children) {
      const int status = Wait(child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << " status " << status;
    }
    HistoryStore store(file);
    for (int w = 0; w < kWriters; ++w)
      EXPECT_EQ(store.Snapshots("ms:W/" + std::to_string(w)).size(), static_cast<std::size_t>(kEach)) << w;
    // The writer stores 30 attributes with each snapshot, so 8 writers with 40 snapshots each
    // leave 9600 rows.
    EXPECT_EQ(Rows(file, "SELECT count(*) FROM attributes"),
              std::vector<std::string>{std::to_string(kWriters * kEach * 30)});
  }
}

TEST_F(HistoryStoreTest, WriterKilledInsideItsTransactionLeavesASoundFileWithEveryCommittedSnapshot) {
  for (int round = 0; round < 3; ++round) {
    const std::string file = File() + std::to_string(round);
    // Asks for 5, 6 or 7 finished snapshots depending on the round; "hang" then makes the writer
    // stop inside a further transaction and say so.
    Child child = Start({Writer(), file, "ms:K/1", std::to_string(5 + round), "hang"});
    std::string said;
    char c = 0;
    while (said.find('\n') == std::string::npos && ::read(child.out, &c, 1) == 1) said.push_back(c);
    // The kill waits for this line, which tells that the transaction is open. If the child ends
    // early, the read returns 0, the loop stops and the test ends here, before kill could be
    // called with a pid of -1, which would address every process it may signal.
    ASSERT_EQ(said, "in the transaction now\n") << "round " << round;
    // SIGKILL cannot be caught, so the writer gets no chance to roll back or close the database.
    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    const int status = Wait(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(Rows(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    HistoryStore store(file);  // a later run opens it and goes on
    const std::vector<Snapshot> kept = store.Snapshots("ms:K/1");
    // Exactly the committed number: one less would be a lost snapshot, one more the unfinished one
    // showing through.
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(5 + round));
    for (const Snapshot& s : kept) EXPECT_EQ(s.attributes.size(), 30u) << "snapshot " << s.id;
    // Looks for attributes left without their snapshot, which reading through the store would not
    // reveal.
    EXPECT_EQ(Rows(file, "SELECT count(*) FROM attributes WHERE snapshot_id NOT IN (SELECT id FROM snapshots)"),
              std::vector<std::string>{"0"});
    Snapshot more = Sample();
    more.identity = "ms:K/1";
    // A new write succeeds as well, so the dead writer's lock does not hold up later runs; the
    // count goes from 5 + round to 6 + round.
    store.Record(more);
    EXPECT_EQ(store.Snapshots("ms:K/1").size(), static_cast<std::size_t>(6 + round));
  }
}

}  // namespace
