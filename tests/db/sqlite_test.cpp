// The SQLite layer: typed access with its error texts, transactions that nest as savepoints
// and wait for another connection's write lock.
#include "src/db/sqlite.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tessaly::db {
namespace {

Connection memory() {
  auto db = Connection::open(":memory:", OpenMode::ReadWriteCreate);
  EXPECT_TRUE(db);
  EXPECT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL)"));
  return std::move(*db);
}

TEST(Sqlite, TypedAccessAndItsErrors) {
  auto db = memory();
  ASSERT_TRUE(db.execute("INSERT INTO t (name, score) VALUES (?1, ?2), (NULL, ?3)", "Ann", 1.5,
                         std::optional<double>{}));
  EXPECT_EQ(*db.query_column<std::optional<std::string>>("SELECT name FROM t ORDER BY id"),
            (std::vector<std::optional<std::string>>{"Ann", std::nullopt}));
  EXPECT_EQ(*db.query_value<double>("SELECT score FROM t WHERE id = 1"), 1.5);
  EXPECT_EQ(db.query_value<std::string>("SELECT name FROM t WHERE id = 2").error().message,
            "Invalid column type Null at index: 0, name: name");
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT name FROM t WHERE id = 1").error().message,
            "Invalid column type Text at index: 0, name: name");
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT id FROM t WHERE id = 9").error().message,
            "Query returned no rows");
  EXPECT_TRUE(is_no_rows(db.query_value<std::int64_t>("SELECT id FROM t WHERE id = 9").error()));
  EXPECT_FALSE(*db.query_optional<std::int64_t>("SELECT id FROM t WHERE id = 9"));
  EXPECT_EQ(db.execute("SELECT nope FROM t").error().message, "no such column: nope");
  EXPECT_EQ(invalid_parameter_name("Name the to-do").message,
            "Invalid parameter name: Name the to-do");
}

// A write the file cannot take (a full disk, a file opened read-only) is said in the user's words
// and names the file; the rows already there stay.
TEST(Sqlite, AWriteThatCannotBeKeptSaysWhy) {
  testing::TempDir dir;
  const std::string path = (dir / "notes.db").string();
  {
    auto db = Connection::open(path, OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t (body BLOB); INSERT INTO t VALUES (zeroblob(10))"));
    ASSERT_TRUE(db->exec("PRAGMA max_page_count = 3"));
    const auto full = db->execute("INSERT INTO t VALUES (zeroblob(100000))");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "Tessaly can't save changes: the disk is full");
    EXPECT_TRUE(cannot_save(full.error()));
  }
  auto read_only = Connection::open(path, OpenMode::ReadOnly);
  ASSERT_TRUE(read_only);
  const auto refused = read_only->execute("INSERT INTO t VALUES (x'00')");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Tessaly can't save changes: notes.db is read-only");
  EXPECT_EQ(*read_only->query_value<std::int64_t>("SELECT COUNT(*) FROM t"), 1);
  EXPECT_FALSE(cannot_save(Error{"no such column: nope"}));
}

TEST(Sqlite, InnerTransactionRollsBackAloneOuterRollsBackAll) {
  auto db = memory();
  {
    auto outer = Transaction::begin(db);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(db.execute("INSERT INTO t (name) VALUES ('kept')"));
    {
      auto inner = Transaction::begin(db);
      ASSERT_TRUE(inner);
      ASSERT_TRUE(db.execute("INSERT INTO t (name) VALUES ('dropped')"));
    }
    {
      auto inner = Transaction::begin(db);
      ASSERT_TRUE(db.execute("INSERT INTO t (name) VALUES ('inner kept')"));
      ASSERT_TRUE(inner->commit());
    }
    ASSERT_TRUE(outer->commit());
  }
  EXPECT_EQ(*db.query_column<std::string>("SELECT name FROM t ORDER BY id"),
            (std::vector<std::string>{"kept", "inner kept"}));
  {
    auto outer = Transaction::begin(db);
    ASSERT_TRUE(db.execute("DELETE FROM t"));
    auto inner = Transaction::begin(db);
    ASSERT_TRUE(inner->commit());
  }
  EXPECT_EQ(*db.query_value<std::int64_t>("SELECT COUNT(*) FROM t"), 2);
  EXPECT_FALSE(db.in_transaction());
}

// The desktop application and the tool server write to one file through two connections. A
// transaction that reads before it writes must wait for the other's write lock like any other
// statement, not fail at its first write with "database is locked".
TEST(Sqlite, TransactionThatReadsFirstWaitsForAnotherConnectionsWriteLock) {
  tessaly::testing::TempDir dir;
  const std::string path = (dir / "shared.db").string();
  auto holder = Connection::open(path, OpenMode::ReadWriteCreate);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, "
                           "name TEXT); INSERT INTO t (name) VALUES ('first')"));
  auto waiter = Connection::open(path, OpenMode::ReadWrite);
  ASSERT_TRUE(waiter);

  // In place of the busy time-out's sleeps: the first wait ends the holder's transaction, so the
  // test needs no clock.
  struct Wait {
    Connection *holder;
    int calls = 0;
  } wait{&*holder};
  sqlite3_busy_handler(
      waiter->handle(),
      [](void *data, int) -> int {
        auto *state = static_cast<Wait *>(data);
        if (++state->calls == 1) {
          EXPECT_TRUE(state->holder->exec("COMMIT"));
        }
        return state->calls < 100;
      },
      &wait);

  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE; INSERT INTO t (name) VALUES ('holder')"));
  {
    auto tx = Transaction::begin(*waiter);
    ASSERT_TRUE(tx) << tx.error().message;
    auto rows = waiter->query_value<std::int64_t>("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(rows) << rows.error().message;
    auto inserted = waiter->execute("INSERT INTO t (name) VALUES ('waiter')");
    ASSERT_TRUE(inserted) << inserted.error().message;
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(wait.calls, 1);
  EXPECT_EQ(*waiter->query_column<std::string>("SELECT name FROM t ORDER BY id"),
            (std::vector<std::string>{"first", "holder", "waiter"}));
}

} // namespace
} // namespace tessaly::db
