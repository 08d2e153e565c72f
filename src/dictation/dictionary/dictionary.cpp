// The dictionary file and its normalising: see dictionary.h.
#include "src/dictation/dictionary/dictionary.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tessaly::dictionary {
namespace {

constexpr Logger logger{"brevant_desktop"};

bool valid_entry(std::string_view line) {
  const auto arrow = line.find("->");
  const std::string_view heard = line.substr(0, arrow);
  const std::string_view written =
      arrow == std::string_view::npos ? line : text::trim(line.substr(arrow + 2));
  return text::has_alphanumeric(heard) && !written.empty();
}

} // namespace

std::vector<std::string> normalise_entries(std::span<const std::string> texts) {
  std::vector<std::string> out;
  for (const auto &given : texts) {
    for (const auto &raw : engine::dictionary_file_lines(given)) {
      const std::string line(text::trim(raw));
      if (!valid_entry(line)) continue;
      if (std::find(out.begin(), out.end(), line) != out.end()) continue;
      out.push_back(line);
    }
  }
  return out;
}

Stored store_dictionary(Dictionary &dictionary, std::span<const std::string> texts) {
  Stored stored{.entries = normalise_entries(texts), .saved = {}};
  std::string content;
  for (std::size_t i = 0; i < stored.entries.size(); ++i) {
    if (i > 0) content.push_back('\n');
    content += stored.entries[i];
  }
  {
    std::ofstream out(dictionary.file, std::ios::binary | std::ios::trunc);
    if (out) out << content;
    if (out) out.close();
    if (!out) {
      stored.saved = fail(std::strerror(errno));
      logger.warn("dictionary: could not save: {}", stored.saved.error().message);
    }
  }
  std::lock_guard lock(dictionary.lock);
  dictionary.entries = stored.entries;
  return stored;
}

} // namespace tessaly::dictionary
