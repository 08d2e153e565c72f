// Links and the clipboard for the pages: `open_url` hands a link of an allowed scheme to the
// desktop's handler; `copy_text` and `copy_rich` put the user's own text (and HTML) on the
// clipboard as ordinary entries, which clipboard managers keep like anything else copied.
#pragma once

#include "src/commands/call.h"
#include "src/common/result.h"

#include <string>
#include <string_view>

namespace tessaly::commands {

inline constexpr std::string_view kLinkRefused = "This link can't be opened";

// The link as it is handed on (scheme lower-cased; an https link with a host and no path gains
// "/"; a mailto link loses its "attach" and "attachment" parameters), or the refusal, logged as
// "open_url: refused {scheme}" without the link itself.
Result<std::string> check_link(std::string_view text);

void open_url(CommandCall call);
void copy_text(CommandCall call);
void copy_rich(CommandCall call);

} // namespace tessaly::commands
