#include "src/store/search/sql_functions.h"

#include "src/common/unicode_text.h"
#include "src/store/notes/outputs.h"

#include <sqlite3.h>

#include <exception>
#include <optional>
#include <string_view>

namespace tessaly::store::search {
namespace {

std::string_view text_of(sqlite3_value *value) {
  const auto *bytes = reinterpret_cast<const char *>(sqlite3_value_text(value));
  if (bytes == nullptr) return {};
  return {bytes, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Summaries are stored as the program writes them: a JSON list of texts, most often printable
// ASCII without escapes. Such a list is read here in place, with the answer the full reader
// would give; anything else (other bytes, escapes, another shape) gives nothing.
std::optional<bool> plain_list_contains(std::string_view summary, std::string_view lowered_query) {
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < summary.size() && is_json_space(summary[i]))
      ++i;
  };
  const auto at = [&](char c) { return i < summary.size() && summary[i] == c; };
  bool found = false;
  skip_space();
  if (!at('[')) return std::nullopt;
  ++i;
  skip_space();
  if (at(']')) {
    ++i;
  } else {
    for (;;) {
      if (!at('"')) return std::nullopt;
      const std::size_t start = ++i;
      while (i < summary.size() && summary[i] != '"') {
        const auto c = static_cast<unsigned char>(summary[i]);
        if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
        ++i;
      }
      if (!at('"')) return std::nullopt;
      found = found || text::lower_contains(summary.substr(start, i - start), lowered_query);
      ++i;
      skip_space();
      if (at(']')) {
        ++i;
        break;
      }
      if (!at(',')) return std::nullopt;
      ++i;
      skip_space();
    }
  }
  skip_space();
  if (i != summary.size()) return std::nullopt;
  return found;
}

bool summary_point_contains(std::string_view summary, std::string_view lowered_query) {
  // Without escapes every point stands in the text as it is, between quotation marks, which
  // bound the final-sigma rule as the ends of a text do: the lower-cased point is then part of
  // the lower-cased text, and a summary whose text lacks the query has no point with it.
  if (summary.find('\\') == std::string_view::npos && !text::lower_contains(summary, lowered_query))
    return false;
  if (const auto plain = plain_list_contains(summary, lowered_query)) return *plain;
  for (const std::string &point : store::read_string_list(summary))
    if (text::lower_contains(point, lowered_query)) return true;
  return false;
}

template <bool (*Match)(std::string_view, std::string_view)>
void match_function(sqlite3_context *context, int, sqlite3_value **arguments) {
  if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
    sqlite3_result_int(context, 0);
    return;
  }
  try {
    sqlite3_result_int(context, Match(text_of(arguments[0]), text_of(arguments[1])) ? 1 : 0);
  } catch (const std::bad_alloc &) {
    sqlite3_result_error_nomem(context);
  } catch (const std::exception &e) {
    sqlite3_result_error(context, e.what(), -1);
  }
}

} // namespace

Status register_search_functions(db::Connection &db) {
  struct Function {
    const char *name;
    void (*call)(sqlite3_context *, int, sqlite3_value **);
  };
  for (const Function &function :
       {Function{"lower_contains", match_function<text::lower_contains>},
        Function{"summary_contains", match_function<summary_point_contains>}}) {
    const int rc = sqlite3_create_function_v2(db.handle(), function.name, 2,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                              nullptr, function.call, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return tl::unexpected(db.last_error());
  }
  return {};
}

} // namespace tessaly::store::search
