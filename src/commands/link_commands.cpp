// Link check: the absolute-URL reading of a scheme (a letter, then letters, digits, "+", "-",
// "."; then ":"), after the surrounding spaces and controls and any tab or line break inside
// are dropped, as a browser's address parser does. Only the schemes below pass; "http" does not.
#include "src/commands/link_commands.h"

#include "src/commands/handler.h"
#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/platform/clipboard.h"
#include "src/platform/opener.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tessaly::commands {
namespace {

const Logger kLog{"brevant_desktop::open_url"};

constexpr std::array<std::string_view, 4> kAllowedSchemes = {"https", "mailto", "ms-settings",
                                                             "x-apple.systempreferences"};

bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

std::string cleaned(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back()))
    text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// The lower-cased scheme, or none when the text starts with no valid one.
std::optional<std::string> scheme_of(const std::string &link) {
  const auto colon = link.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(link[0]))) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(link[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(text::ascii_lower(static_cast<char>(c)));
  }
  return scheme;
}

bool is_hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// A parameter's name as the mail program reads it: percent-decoded and in lower case.
std::string parameter_name(std::string_view parameter) {
  const auto name = parameter.substr(0, parameter.find('='));
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%' && i + 2 < name.size() && is_hex(name[i + 1]) && is_hex(name[i + 2])) {
      c = static_cast<char>(std::stoi(std::string(name.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    }
    out.push_back(text::ascii_lower(c));
  }
  return out;
}

// Mail programs attach the files that "attach" (or "attachment") parameters name: a page could
// otherwise send a file of the user's with an e-mail the user only meant to write.
std::string without_attachments(std::string_view rest) {
  const auto query = rest.find('?');
  if (query == std::string_view::npos) return std::string(rest);
  const auto fragment = std::min(rest.find('#', query), rest.size());
  std::string kept;
  std::string_view parameters = rest.substr(query + 1, fragment - query - 1);
  while (true) {
    const auto end = std::min(parameters.find('&'), parameters.size());
    const auto parameter = parameters.substr(0, end);
    const auto name = parameter_name(parameter);
    if (!parameter.empty() && name != "attach" && name != "attachment") {
      if (!kept.empty()) kept.push_back('&');
      kept.append(parameter);
    }
    if (end == parameters.size()) break;
    parameters.remove_prefix(end + 1);
  }
  std::string out(rest.substr(0, query));
  if (!kept.empty()) out += "?" + kept;
  out.append(rest.substr(fragment));
  return out;
}

tl::unexpected<Error> refused(std::string_view what) {
  kLog.warn("open_url: refused {}", what);
  return fail(std::string(kLinkRefused));
}

} // namespace

Result<std::string> check_link(std::string_view text) {
  std::string link = cleaned(text);
  const auto scheme = scheme_of(link);
  if (!scheme) return refused("a link with no scheme");
  if (std::find(kAllowedSchemes.begin(), kAllowedSchemes.end(), *scheme) == kAllowedSchemes.end())
    return refused(*scheme);
  std::string rest = link.substr(scheme->size() + 1);
  if (*scheme == "https") {
    // A web link names a host, after any number of slashes; its path starts with "/" even when
    // none was written.
    const auto query = std::min(rest.find_first_of("?#"), rest.size());
    std::replace(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(query), '\\', '/');
    rest.erase(0, std::min(rest.find_first_not_of('/'), rest.size()));
    const auto end = std::min(rest.find_first_of("/?#"), rest.size());
    if (end == 0) return refused("https without a host");
    if (end == rest.size() || rest[end] != '/') rest.insert(end, "/");
    rest.insert(0, "//");
  }
  if (*scheme == "mailto") rest = without_attachments(rest);
  return *scheme + ":" + rest;
}

void open_url(CommandCall call) {
  run_as_task(
      std::move(call),
      [](std::shared_ptr<CommandHost> app, const std::shared_ptr<platform::SystemOpener> &opener,
         const std::string &url) -> Outcome {
        auto link = check_link(url);
        if (!link) return refuse(link.error());
        const ErrorKind kind =
            link->starts_with("mailto:") ? ErrorKind::MailProgram : ErrorKind::Browser;
        // A handler that started and then failed is told to the pages as "open-failed": the
        // call has had its answer by then.
        auto failed = [weak = std::weak_ptr<CommandHost>(app), kind](const Error &failure) {
          if (const auto live = weak.lock())
            (void)live->emit("open-failed", Json{{"kind", std::string(error_kind_name(kind))},
                                                 {"message", failure.message}});
        };
        if (auto opened = opener->open_target(*link, std::move(failed)); !opened)
          return refuse(
              Error{fmt::format("Failed to open browser: {}", opened.error().message), kind});
        return done();
      },
      AppHandle{}, StateOf<platform::SystemOpener>{"opener"}, Arg<std::string>{"url"});
}

void copy_text(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<platform::Clipboard> &clipboard, const std::string &text)
          -> Outcome { return null_or_refusal(clipboard->write_saved(text)); },
      StateOf<platform::Clipboard>{"clipboard"}, Arg<std::string>{"text"});
}

void copy_rich(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<platform::Clipboard> &clipboard, const std::string &html,
         const std::string &text) -> Outcome {
        return null_or_refusal(clipboard->write_rich(html, text));
      },
      StateOf<platform::Clipboard>{"clipboard"}, Arg<std::string>{"html"},
      Arg<std::string>{"text"});
}

} // namespace tessaly::commands
