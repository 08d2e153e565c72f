/*
 * Reads the Claude extension back from disk with libzip and checks its packing, along with the
 * manifest, the lookup for an installed extension and the Cursor install link. Entry contents are
 * compared with what extension_manifest, launcher_script and extension_icon return, so a change to
 * those texts needs no change in the packing test. The link is unescaped by hand and decoded with
 * OpenSSL, which tests its escaping as well as its content. Tests that touch the disk work in a
 * TempDir of their own.
 */
#include "src/mcp/bundle/bundle.h"

#include "src/mcp/tool_catalogue.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace tessaly::mcp::bundle {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::TempDir;

// One archive entry as read_zip found it, copied out so that it outlives the closed archive.
struct Entry {
  std::string name;
  std::string content;
  zip_uint16_t method;
  // For entries made on Unix, the file mode sits in the upper 16 bits.
  zip_uint32_t attributes;
  std::time_t mtime;
};

// Returns the entries in the archive's own order, which the caller relies on when it indexes them.
// zip_discard closes the archive without writing anything back. A file that can't be opened as a
// zip throws, which fails the calling test.
std::vector<Entry> read_zip(const fs::path &file) {
  int error = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(file.c_str(), ZIP_RDONLY, &error),
                                                         zip_discard);
  if (!archive) throw std::runtime_error("not a zip archive");
  std::vector<Entry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive.get(), 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(i), 0, &opsys,
                                     &attributes);
    // stat.size is the uncompressed length, so the single read below asks for the whole entry.
    std::string content(stat.size, '\0');
    zip_file_t *entry = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0);
    zip_fread(entry, content.data(), stat.size);
    zip_fclose(entry);
    entries.push_back({stat.name, content, stat.comp_method, attributes, stat.mtime});
  }
  return entries;
}

TEST(ClaudeExtension, ThreeEntriesInOrderWithFixedAttributes) {
  TempDir dir;
  const fs::path bundle = dir / "Tessaly.mcpb";
  ASSERT_TRUE(write_claude_extension(bundle, "1.5.5", "/opt/t/tessaly").has_value());
  ASSERT_TRUE(write_claude_extension(bundle, "1.5.5", "/opt/t/tessaly").has_value())
      << "a second write replaces it";

  const auto entries = read_zip(bundle);
  // Still three after two writes to the same path, so the second write did not add to the first.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "manifest.json");
  EXPECT_EQ(entries[1].name, "server/index.js");
  EXPECT_EQ(entries[2].name, "icon.png");
  // A zip's basic timestamp has no time zone and can't go below 1980, and libzip reads it as local
  // time, so the expected value is built in local time too. tm_year counts from 1900, so 80 is
  // 1980; month 0 is January; tm_isdst of -1 lets mktime work out daylight saving.
  std::tm earliest{};
  earliest.tm_year = 80;
  earliest.tm_mday = 1;
  earliest.tm_isdst = -1;
  for (const Entry &entry : entries) {
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name;
    // 0100644 is a regular file that its owner can write and everyone can read.
    EXPECT_EQ(entry.attributes >> 16, 0100644u) << entry.name;
    EXPECT_EQ(entry.mtime, std::mktime(&earliest)) << entry.name;
  }
  EXPECT_EQ(entries[0].content, extension_manifest("1.5.5", "/opt/t/tessaly").dump(2));
  EXPECT_EQ(entries[1].content, launcher_script());
  EXPECT_EQ(entries[2].content, extension_icon());
  // The line above compares the icon with its own source, so this checks separately that the bytes
  // begin like a PNG.
  EXPECT_TRUE(entries[2].content.starts_with("\x89PNG"));
}

TEST(ClaudeExtension, ManifestCarriesTheCatalogue) {
  const auto manifest = extension_manifest("9.9.9", "/home/me/src/tessaly/build/tessaly");
  std::vector<std::string> keys;
  // Keys are gathered in iteration order, so the comparison below fixes their order as well as
  // their names.
  for (const auto &[key, value] : manifest.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"manifest_version", "name", "display_name", "version",
                                            "description", "author", "icon", "server", "tools",
                                            "compatibility"}));
  EXPECT_EQ(manifest["version"], "9.9.9");
  // The placeholder must reach the manifest unexpanded, because the host fills in the folder when
  // it starts the launcher.
  EXPECT_EQ(manifest["server"]["mcp_config"]["args"],
            Json::array({"${__dirname}/server/index.js", "/home/me/src/tessaly/build/tessaly"}));
  const auto catalogue = mcp::mcp_tool_list();
  ASSERT_EQ(manifest["tools"].size(), catalogue.size());
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    // Whole objects are compared, so an inputSchema copied over from the catalogue would fail
    // here.
    EXPECT_EQ(manifest["tools"][i],
              (Json{{"name", catalogue[i]["name"]}, {"description", catalogue[i]["description"]}}));
  }
  // Input that isn't a list gives an empty list.
  EXPECT_EQ(tools_to_json(Json::object()), Json::array());
}

TEST(ClaudeExtension, MissingFolderIsReported) {
  TempDir dir;
  auto written =
      write_claude_extension(dir / "no" / "such" / "Tessaly.mcpb", "1.5.5", "/opt/t/tessaly");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message,
            "Couldn't prepare the Claude extension: No such file or directory");
}

TEST(CursorLink, CarriesTheEncodedServerEntry) {
  const std::string link = cursor_install_link("/opt/Tessaly/tessaly");
  const std::string prefix = "cursor://anysphere.cursor-deeplink/mcp/install?name=tessaly&config=";
  ASSERT_TRUE(link.starts_with(prefix));
  std::string encoded = link.substr(prefix.size());
  std::string base64;
  // Only the three base64 symbols may be escaped, and they must be: a bare '+' in a query can be
  // read as a space.
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      const std::string code = encoded.substr(i, 3);
      ASSERT_TRUE(code == "%3D" || code == "%2B" || code == "%2F") << code;
      base64 += code == "%3D" ? '=' : code == "%2B" ? '+' : '/';
      // Two here and one from the loop step over the three characters of the code.
      i += 2;
    } else {
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(encoded[i]))) << encoded[i];
      base64 += encoded[i];
    }
  }
  // Base64 turns four characters into three bytes, so a buffer as long as the input is large
  // enough.
  std::string decoded(base64.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(decoded.data()),
                                reinterpret_cast<const unsigned char *>(base64.data()),
                                static_cast<int>(base64.size()));
  ASSERT_GT(n, 0);
  decoded.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock counts padding as zero bytes in its result. The 51 bytes expected here divide
  // by three and need none, but a program path of another length could; JSON text holds no raw
  // NUL, so no content is lost.
  while (!decoded.empty() && decoded.back() == '\0')
    decoded.pop_back(); // padding
  EXPECT_EQ(decoded, R"({"command":"/opt/Tessaly/tessaly","args":["--mcp"]})");
}

// The name is matched at its end and by case: "ant.dir.tessaly" counts, "ant.dir.Tessaly" and
// "tessaly-old" don't.
TEST(ClaudeExtension, InstalledWhenAnEntryEndsInTheProductName) {
  struct Case {
    std::vector<std::string> entries;
    bool installed;
  } cases[] = {
      {{"ant.dir.tessaly"}, true}, {{"tessaly"}, true}, {{"other", "ant.dir.Tessaly"}, false},
      {{"tessaly-old"}, false},    {{}, false},
  };
  for (const Case &c : cases) {
    // A new folder for each case, so that an entry made for one can't make the next look
    // installed.
    TempDir dir;
    fs::create_directories(dir / "Claude Extensions");
    for (const auto &name : c.entries)
      fs::create_directories(dir / "Claude Extensions" / name);
    EXPECT_EQ(claude_extension_status(dir.path()), c.installed);
  }
  // Here even the "Claude Extensions" folder is absent, unlike the empty case above, and the
  // answer is still no.
  TempDir empty;
  EXPECT_FALSE(claude_extension_status(empty.path()));
}

} // namespace
} // namespace tessaly::mcp::bundle
