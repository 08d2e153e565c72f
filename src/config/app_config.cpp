/*
 * Builds the configuration record from compiled-in constants and turns version text into numbers.
 * app_configuration fills a fresh record on each call, taking the window from main_window and the
 * policy from content_security_policy. It does not check the version it copies; package_details
 * does that later by passing the record's text to parse_semver, so a malformed version comes back
 * as an error there.
 */
#include "src/config/app_config.h"

#include "src/common/app_identity.h"

#include <charconv>

namespace tessaly::config {
namespace {

// A minisign public-key file ("untrusted comment" line and key line), base64-encoded as the
// updater expects it. The matching secret key signs release packages and is not in the tree.
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzgzQzM5NzlCMThBMEE2OQpSV1JwQ29xeGVUaz"
    "h5RmJQL1dMbnVaSEZ5cU5LUTNmR091QVJuTE5BM280eFNJU2N4bGV0KzRudAo=";

// Accepts a lone 0 but refuses 07. For an unsigned type from_chars takes no sign or leading space,
// and it reports a number too large for 64 bits through ec. Comparing end with the end of the text
// refuses leftovers, as in 5x.
Result<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0'))
    return fail("version: \"{}\" is not a version number", text);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return fail("version: \"{}\" is not a version number", text);
  return value;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // The bound includes text.size() so that a trailing dot still gets a pass: for "rc." start
  // becomes 3, the part is empty and the text is refused.
  while (start <= text.size()) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

WindowSettings main_window() {
  WindowSettings w;
  w.label = "main";
  w.page = "index.html";
  w.width = 960;
  w.height = 800;
  w.min_width = 500;
  w.min_height = 400;
  w.title = std::string(kProductName);
  w.transparent = true;
  w.zoom_hotkeys = false;
  return w;
}

} // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part is cut off first because it may itself hold a dash: in 1.0.0+a-b, looking for
  // the dash first would split inside the build. 2.0.0-rc.1+7 becomes 2.0.0-rc.1 here, and the
  // first dash then leaves 2.0.0 with rc.1 as the pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build)) return fail("version: bad build part in \"{}\"", text);
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return fail("version: bad pre-release part in \"{}\"", text);
    core = core.substr(0, dash);
  }
  const auto first = core.find('.');
  // Without any dot, second takes over the npos of first, so one test below covers both zero and
  // one dot; the further find refuses a third.
  const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos || core.find('.', second + 1) != std::string_view::npos)
    return fail("version: \"{}\" is not major.minor.patch", text);
  auto major = parse_number(core.substr(0, first));
  auto minor = parse_number(core.substr(first + 1, second - first - 1));
  auto patch = parse_number(core.substr(second + 1));
  if (!major) return tl::unexpected(major.error());
  if (!minor) return tl::unexpected(minor.error());
  if (!patch) return tl::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Hashes are inserted as given, so the caller supplies the single quotes that the policy syntax
// needs around each one.
std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string script_src = "script-src 'self'";
  for (std::string_view hash : script_hashes) {
    script_src += ' ';
    script_src += hash;
  }
  const std::string directives[] = {
      "default-src 'self'",
      script_src,
      "style-src 'self' 'unsafe-inline'",
      "font-src 'self' data:",
      "img-src 'self' data: blob:",
      fmt::format("connect-src 'self' ipc: {} {} {}", kIpcOrigin, kAnalyticsHost,
                  kAnalyticsAssetsHost),
      "frame-src 'none'",
      "object-src 'none'",
      "base-uri 'self'",
      "form-action 'none'",
  };
  std::string policy;
  for (const std::string &d : directives) {
    if (!policy.empty()) policy += "; ";
    policy += d;
  }
  return policy;
}

AppConfiguration app_configuration() {
  AppConfiguration c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kProductVersion);
  c.identifier = std::string(kAppIdentifier);
  c.windows.push_back(main_window());
  c.security.csp = content_security_policy();
  c.security.dangerous_disable_asset_csp_modification = {"style-src"};
  c.front_end_dist = "../ui/dist";
  c.dev_url = std::string(kDevServerUrl);
  c.icons = {"icons/icon.icns", "icons/icon.ico", "icons/icon.png"};
  c.deep_link_schemes = {std::string(kDeepLinkScheme)};
  c.updater.endpoints = {std::string(kDownloadsHost) + "/update-manifest.json"};
  c.updater.pubkey = std::string(kUpdaterPublicKey);
  c.plugins = nlohmann::ordered_json::object();
  // Each doubled brace is a list holding one pair that starts with a string, which the JSON
  // library reads as an object, so "desktop" maps to an object whose "schemes" is an array. The
  // plugin entries copy fields of c, which must therefore be filled before this point.
  c.plugins["deep-link"] = {{"desktop", {{"schemes", c.deep_link_schemes}}}};
  c.plugins["updater"] = nlohmann::ordered_json::object();
  c.plugins["updater"]["endpoints"] = c.updater.endpoints;
  c.plugins["updater"]["pubkey"] = c.updater.pubkey;
  return c;
}

Result<PackageDetails> package_details(const AppConfiguration &config) {
  TRY(version, parse_semver(config.version));
  return PackageDetails{.name = config.product_name,
                        .version = version,
                        .authors = "",
                        .description = "",
                        .package_name = "brevant-desktop"};
}

} // namespace tessaly::config
