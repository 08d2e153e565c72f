/*
 * Builds a ZIP bundle and a deep link, both carrying the executable path they are given. For the
 * bundle, a manifest made from the tool catalogue and two byte arrays linked into the program are
 * queued as entries, and closing the archive writes them out. Until that close the archive only
 * refers to the content in memory, so the buffers must stay alive. Bundle failures share one
 * message prefix.
 */
#include "src/mcp/bundle/bundle.h"

#include "src/common/base64.h"
#include "src/common/files.h"

#include "src/mcp/tool_catalogue.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tessaly::embedded {
extern const unsigned char mcpb_launcher[];
extern const std::size_t mcpb_launcher_size;
extern const unsigned char mcpb_icon[];
extern const std::size_t mcpb_icon_size;
} // namespace tessaly::embedded

namespace tessaly::mcp::bundle {
namespace {

constexpr const char *kDescription =
    "Lets Claude read your Tessaly meetings, summaries and to-dos on this computer. Read-only; "
    "you switch it on and off in Tessaly.";

tl::unexpected<Error> prepare_failure(std::string_view why) {
  return fail("Couldn't prepare the Claude extension: {}", why);
}

// Returns a copy, because libzip's text belongs to the archive and is gone once that is closed or
// discarded.
std::string zip_error_text(zip_t *archive) {
  return zip_strerror(archive);
}

// DOS date and time of 1980-01-01 00:00:00, the earliest a ZIP entry can hold.
constexpr zip_uint16_t kEarliestDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kEarliestDosTime = 0;

// Queues one entry without copying `content`, which must therefore outlive zip_close; the final 0
// tells libzip not to free it.
Status add_entry(zip_t *archive, const char *name, std::string_view content) {
  zip_source_t *source = zip_source_buffer(archive, content.data(), content.size(), 0);
  if (source == nullptr) return prepare_failure(zip_error_text(archive));
  const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
  // The archive takes over the source only when the add succeeds; after a failure it is still ours
  // to free.
  if (index < 0) {
    zip_source_free(source);
    return prepare_failure(zip_error_text(archive));
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  // Unix keeps the mode in the upper 16 bits: octal 0100644 is 0x81A4, a regular file with
  // rw-r--r--, giving 0x81A40000. The fixed date keeps the time of writing out of the entry.
  if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 6) != 0 ||
      zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(0100644) << 16) != 0 ||
      zip_file_set_dostime(archive, entry, kEarliestDosTime, kEarliestDosDate, 0) != 0)
    return prepare_failure(zip_error_text(archive));
  return {};
}

} // namespace

std::string_view launcher_script() {
  return {reinterpret_cast<const char *>(embedded::mcpb_launcher), embedded::mcpb_launcher_size};
}

std::string_view extension_icon() {
  return {reinterpret_cast<const char *>(embedded::mcpb_icon), embedded::mcpb_icon_size};
}

// A missing name or description becomes null, and anything but an array gives an empty list.
// Elements must be objects, since value() throws on other types.
Json tools_to_json(const Json &tool_list) {
  Json tools = Json::array();
  if (!tool_list.is_array()) return tools;
  for (const Json &tool : tool_list) {
    tools.push_back(Json{{"name", tool.value("name", Json(nullptr))},
                         {"description", tool.value("description", Json(nullptr))}});
  }
  return tools;
}

Json extension_manifest(const std::string &version, const std::string &executable) {
  return Json{
      {"manifest_version", "0.2"},
      {"name", "tessaly"},
      {"display_name", "Tessaly"},
      {"version", version},
      {"description", kDescription},
      {"author", Json{{"name", "Tessaly"}}},
      {"icon", "icon.png"},
      {"server", Json{{"type", "node"},
                      {"entry_point", "server/index.js"},
                      {"mcp_config",
                       Json{{"command", "node"},
                            {"args", Json::array({"${__dirname}/server/index.js", executable})}}}}},
      {"tools", tools_to_json(mcp::mcp_tool_list())},
      // Linux is where this build runs; the launcher finds the application there too.
      {"compatibility", Json{{"platforms", Json::array({"darwin", "win32", "linux"})}}},
  };
}

Status write_claude_extension(const std::filesystem::path &path, const std::string &version,
                              const std::string &executable) {
  // Create the file first so a missing folder or a refused write is reported as such.
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return prepare_failure(std::strerror(errno));
  std::fclose(file);

  int error_code = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return prepare_failure(text);
  }
  // Held in a variable up to zip_close, because the entry points into this string.
  const std::string manifest = extension_manifest(version, executable).dump(2);
  for (auto [name, content] :
       {std::pair{"manifest.json", std::string_view(manifest)},
        std::pair{"server/index.js", launcher_script()}, std::pair{"icon.png", extension_icon()}}) {
    if (Status added = add_entry(archive, name, content); !added) {
      zip_discard(archive);
      return added;
    }
  }
  if (zip_close(archive) != 0) {
    // A failed zip_close leaves the archive open, so it must still be discarded, but only after
    // its message is read.
    std::string text = zip_error_text(archive);
    zip_discard(archive);
    return prepare_failure(text);
  }
  return {};
}

std::string cursor_install_link(const std::string &executable) {
  const Json entry{{"command", executable}, {"args", Json::array({"--mcp"})}};
  std::string encoded;
  // These three base64 characters can be misread in a query string, so "ab+/" goes out as
  // "ab%2B%2F". Path bytes that are not UTF-8 are replaced in the dump, which would otherwise
  // throw.
  for (char c : encode_base64(entry.dump(-1, ' ', false, Json::error_handler_t::replace))) {
    switch (c) {
    case '=': encoded += "%3D"; break;
    case '+': encoded += "%2B"; break;
    case '/': encoded += "%2F"; break;
    default: encoded += c;
    }
  }
  return "cursor://anysphere.cursor-deeplink/mcp/install?name=tessaly&config=" + encoded;
}

bool claude_extension_status(const std::filesystem::path &config_folder) {
  std::error_code ec;
  // With `ec`, a missing or unreadable folder is reported here instead of thrown, and counts as
  // not installed.
  std::filesystem::directory_iterator listing(config_folder / "Claude Extensions", ec);
  if (ec) return false;
  return list_dir_entries(std::move(listing));
}

} // namespace tessaly::mcp::bundle
