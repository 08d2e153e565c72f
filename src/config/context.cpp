/*
 * Assembles the context the shell starts from: configuration, embedded files, package details,
 * permissions and icon. build_app_context runs its steps in order, and the first that fails
 * returns its error instead of a partly filled context. The icon is drawn at compile time, and
 * embedded files are found by binary search.
 */
#include "src/config/context.h"

#include "src/common/net/url_reader.h"

#include <algorithm>

namespace tessaly::config {
namespace {

// The product's icon: a teal disc with a light bar across its top and down its middle, on a
// transparent square.
constexpr IconPixels make_icon() {
  IconPixels px{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Doubled coordinates measure from the pixel's centre to the icon's centre in whole numbers:
      // x = 0 gives 1 - kIconSize and the last column gives kIconSize - 1, so the disc is
      // symmetric. The radius is doubled too, hence kIconSize squared.
      const int dx = 2 * x + 1 - kIconSize, dy = 2 * y + 1 - kIconSize;
      const bool inside = dx * dx + dy * dy <= kIconSize * kIconSize;
      const bool letter =
          (y >= 4 && y <= 5 && x >= 4 && x <= 11) || (y >= 4 && y <= 12 && x >= 7 && x <= 8);
      const std::size_t i = static_cast<std::size_t>((y * kIconSize + x) * 4);
      if (!inside) continue;
      px[i] = letter ? 0xF2 : 0x1B;
      px[i + 1] = letter ? 0xF5 : 0x8A;
      px[i + 2] = letter ? 0xF4 : 0x84;
      px[i + 3] = 0xFF;
    }
  }
  return px;
}

constexpr IconPixels kIcon = make_icon();

Status check_url(std::string_view text) {
  // Only the schemes libcurl speaks: the address is loaded as it stands.
  auto read = parse_url(text, {.any_scheme = false});
  if (!read) return fail("context: \"{}\" is not a URL: {}", text, read.error().text);
  return {};
}

} // namespace

// Needs files sorted by ascending key in byte order, or present entries may be missed. Returns
// null when the key is absent.
const EmbeddedFile *EmbeddedFrontEnd::find(std::string_view key) const {
  const auto it =
      std::lower_bound(files.begin(), files.end(), key,
                       [](const EmbeddedFile &f, std::string_view k) { return f.key < k; });
  return it != files.end() && it->key == key ? &*it : nullptr;
}

const IconPixels &default_window_icon() {
  return kIcon;
}

Result<ShellContext> build_app_context(EmbeddedFrontEnd assets, bool developer_tools) {
  ShellContext context;
  context.configuration = app_configuration();
  TRY_VOID(check_url(context.configuration.dev_url));
  context.assets = std::make_unique<const EmbeddedFrontEnd>(assets);
  TRY(package, package_details(context.configuration));
  context.package = std::move(package);

  context.authority.catalogue = permission_catalogue();
  // Resolving reads the catalogue stored just above, so that assignment has to come first.
  TRY(table, resolve_capabilities(context.authority.catalogue, window_capabilities()));
  context.authority.allowed = std::move(table);
  context.authority.check_app_commands = true;
  context.authority.developer_tools = developer_tools;
  context.default_window_icon = &kIcon;
  return context;
}

} // namespace tessaly::config
