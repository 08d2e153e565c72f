// What the database benches share: a failed setup step ends the program with its message, and
// the anchors' bare SQLite side (a read-only open, and every column of every row read so none
// is skipped).
#pragma once

#include "src/common/result.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace tessaly::bench {

template <class T> T must(Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "bench: %s\n", result.error().message.c_str());
    std::abort();
  }
  return std::move(*result);
}

inline void must(Status status) {
  if (!status) {
    std::fprintf(stderr, "bench: %s\n", status.error().message.c_str());
    std::abort();
  }
}

inline sqlite3 *open_read_only(const std::string &path) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
  return db;
}

// Steps the bound statement to its end and finalizes it: the bytes of its texts plus its
// integers, so the reads cannot be left out.
inline std::int64_t read_all_rows(sqlite3_stmt *statement) {
  std::int64_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      if (sqlite3_column_type(statement, i) == SQLITE_TEXT) {
        bytes += sqlite3_column_bytes(statement, i);
      } else {
        bytes += sqlite3_column_int64(statement, i);
      }
    }
  }
  sqlite3_finalize(statement);
  return bytes;
}

} // namespace tessaly::bench
