// The finishing's text hooks over the local polish and the styles.
#include "src/dictation/polish/local_polish.h"

#include "src/common/log.h"
#include "src/dictation/polish/tidy.h"
#include "src/dictation/style/style.h"

namespace tessaly::dictation::polish {
namespace {

const Logger logger{"dictation"};

} // namespace

void use_local_polish(FinishHooks &hooks) {
  hooks.tidy_text = [](std::span<const std::string> pieces,
                       const std::optional<std::string> &language) {
    return tidy_text(pieces, language);
  };
  hooks.snippet_key = [](std::string_view text) { return snippet_key(text); };
  // The polish of a long dictation in batches: what the batches have not covered, and whether
  // the polished text kept the last words heard.
  hooks.uncovered_words = [](std::string_view text, std::span<const std::string> batches) {
    return uncovered_words(text, batches);
  };
  hooks.last_words_kept = [](std::string_view heard, std::string_view polished) {
    return last_words_kept(heard, polished);
  };
  // The controller holds the styles as the settings and the command gave them, already read
  // once, or nothing before the user chose any; a copy that no longer reads leaves the text as
  // it is.
  hooks.apply_app_style = [](const nlohmann::json &styles, const std::optional<std::string> &exe,
                             const std::string &text) {
    if (styles.is_null()) return text; // none chosen yet
    auto read = style::styles_from_value(styles);
    if (!read) {
      logger.warn("dictation: styles not applied: {}", read.error().message);
      return text;
    }
    return style::apply_app_style(*read, std::nullopt, exe, text);
  };
}

} // namespace tessaly::dictation::polish
