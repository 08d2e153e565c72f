// Shared helpers of the notes-store tests: fresh databases, files at an older schema version,
// and small readers for asserting on rows.
#pragma once

#include "src/db/sqlite.h"
#include "src/store/notes/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::store::testing {

inline db::Connection fresh_db() {
  auto db = open_notes_db(":memory:");
  EXPECT_TRUE(db) << db.error().message;
  return std::move(*db);
}

// A file built by the migration steps up to `version` and no further.
inline void make_file_at_version(const std::string &path, std::int64_t version) {
  auto db = db::Connection::open(path, db::OpenMode::ReadWriteCreate);
  ASSERT_TRUE(db) << db.error().message;
  auto migrated = migrate_notes_schema(*db, version);
  ASSERT_TRUE(migrated) << migrated.error().message;
  ASSERT_EQ(*read_user_version(*db), version);
}

inline void exec(db::Connection &db, const std::string &sql) {
  auto done = db.exec(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

template <class T> T value(db::Connection &db, const std::string &sql) {
  auto result = db.query_value<T>(sql);
  EXPECT_TRUE(result) << sql << ": " << result.error().message;
  return result ? *result : T{};
}

template <class T> std::vector<T> column(db::Connection &db, const std::string &sql) {
  auto result = db.query_column<T>(sql);
  EXPECT_TRUE(result) << sql << ": " << result.error().message;
  return result ? *result : std::vector<T>{};
}

template <class T> T ok(Result<T> result) {
  EXPECT_TRUE(result) << result.error().message;
  return result ? std::move(*result) : T{};
}

inline void ok(Status status) {
  EXPECT_TRUE(status) << status.error().message;
}

} // namespace tessaly::store::testing
