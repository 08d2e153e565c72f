// GLib's structured log writer. Its records arrive here from every thread; our logger formats
// and writes each one whole, so this needs no lock of its own.
#include "src/platform/linux/glib_log.h"

#include "src/common/log.h"

#include <glib.h>

#include <mutex>
#include <string_view>

namespace tessaly::platform::linux_backend {
namespace {

LogLevel level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
  if (flags & G_LOG_LEVEL_WARNING) return LogLevel::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::Info;
  return LogLevel::Debug;
}

std::string_view field_text(const GLogField &field) {
  const auto *text = static_cast<const char *>(field.value);
  if (text == nullptr) return {};
  return field.length < 0 ? std::string_view(text)
                          : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_our_log(GLogLevelFlags flags, const GLogField *fields, gsize count,
                                  gpointer) {
  std::string_view domain = "glib";
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN" && !field_text(fields[i]).empty())
      domain = field_text(fields[i]);
    else if (key == "MESSAGE")
      message = field_text(fields[i]);
  }
  log_record(level_of(flags), domain, message);
  return G_LOG_WRITER_HANDLED;
}

} // namespace

void route_glib_log() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write_to_our_log, nullptr, nullptr); });
}

} // namespace tessaly::platform::linux_backend
