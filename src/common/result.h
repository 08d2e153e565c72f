// Errors are values: every fallible call returns Result<T> (tl::expected) with an Error that
// carries the user- or log-facing text. Subsystems with richer errors use their own error type
// in the same expected. TRY and TRY_VOID hand a failure on unchanged; TRY_WITH and
// TRY_VOID_WITH hand it on through a mapping (a function or type taking the error).
#pragma once

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tessaly {

// What a user can do about a failure, where a page can offer something: sign in, wait for the
// network, open the browser or the mail program another way, let a download be fetched again,
// make room on the disk. Pages word a failure by its kind;
// the message stays as written for logs and the tool server.
enum class ErrorKind : std::uint8_t {
  Plain,
  SignedOut,
  Offline,
  DownloadHost,
  Browser,
  MailProgram,
  ModelCheck, // a downloaded model or its manifest did not pass its check
  DiskFull
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Plain;
};

// "signed-out", "offline", "download-host", "browser", "mail-program", "model-check",
// "disk-full"; "" for Plain.
constexpr std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
  case ErrorKind::Plain: break;
  case ErrorKind::SignedOut: return "signed-out";
  case ErrorKind::Offline: return "offline";
  case ErrorKind::DownloadHost: return "download-host";
  case ErrorKind::Browser: return "browser";
  case ErrorKind::MailProgram: return "mail-program";
  case ErrorKind::ModelCheck: return "model-check";
  case ErrorKind::DiskFull: return "disk-full";
  }
  return "";
}

template <class T, class E = Error> using Result = tl::expected<T, E>;

using Status = Result<void>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error{std::move(message)});
}

inline tl::unexpected<Error> fail_as(ErrorKind kind, std::string message) {
  return tl::unexpected<Error>(Error{std::move(message), kind});
}

template <class... Args>
tl::unexpected<Error> fail(fmt::format_string<Args...> format, Args &&...args) {
  return tl::unexpected<Error>(Error{fmt::format(format, std::forward<Args>(args)...)});
}

} // namespace tessaly

// `TRY(var, expr);` declares `var` as the value of the Result `expr`, or returns its error.
// `TRY_VOID(expr);` returns the error of `expr`, if any. The `_WITH` forms return
// `on_error(error)` instead, for a function whose failures are of another type.
#define TRY_WITH(var, expr, on_error)                                                              \
  auto var##_result = (expr);                                                                      \
  if (!var##_result) return on_error(std::move(var##_result).error());                             \
  auto var = std::move(*var##_result)

#define TRY_VOID_WITH(expr, on_error)                                                              \
  do {                                                                                             \
    auto try_void_result = (expr);                                                                 \
    if (!try_void_result) return on_error(std::move(try_void_result).error());                     \
  } while (0)

#define TRY(var, expr) TRY_WITH(var, expr, tl::unexpected)
#define TRY_VOID(expr) TRY_VOID_WITH(expr, tl::unexpected)
