// The dictionary file and its normalising: see dictionary.h.
#include "src/dictation/dictionary/dictionary.h"

#include "src/common/files.h"
#include "src/common/log.h"
#include "src/common/unicode_text.h"

#include <algorithm>

namespace tessaly::dictation::dictionary {
namespace {

// Cleans the personal dictionary's entries and replaces both the file and the list in memory. Both
// public stores take store_lock and then go through store_locked, which normalises, writes the
// file and last swaps the entries under the second lock. Code that needs both locks must take them
// in that order.
constexpr Logger logger{"brevant_desktop"};

bool valid_entry(std::string_view line) {
  // A line without an arrow is its own heard and written form. The first arrow splits: "jon ->"
  // fails for its empty written form and "-> John" for its empty heard part.
  const auto arrow = line.find("->");
  const std::string_view heard = line.substr(0, arrow);
  const std::string_view written =
      arrow == std::string_view::npos ? line : text::trim(line.substr(arrow + 2));
  return text::has_alphanumeric(heard) && !written.empty();
}

// With `store_lock` held.
Stored store_locked(Dictionary &dictionary, std::span<const std::string> texts) {
  Stored stored{.entries = normalise_entries(texts), .saved = {}};
  stored.saved = replace_file(dictionary.file, dictionary_file_content(stored.entries));
  if (!stored.saved) logger.warn("dictionary: could not save: {}", stored.saved.error().message);
  // Taken after the file write, so readers of the entries do not wait for the disk.
  std::lock_guard lock(dictionary.lock);
  dictionary.entries = stored.entries;
  return stored;
}

} // namespace

std::vector<std::string> normalise_entries(std::span<const std::string> texts) {
  std::vector<std::string> out;
  for (const auto &given : texts) {
    for (const auto &raw : engine::dictionary_file_lines(given)) {
      const std::string line(text::trim(raw));
      if (!valid_entry(line)) continue;
      // Compared after trimming and with case, so "GitHub" and "Github" both stay. The first of
      // two equal entries keeps its place.
      if (std::find(out.begin(), out.end(), line) != out.end()) continue;
      out.push_back(line);
    }
  }
  return out;
}

std::string dictionary_file_content(std::span<const std::string> entries) {
  std::string content;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The break goes before each entry but the first: "a" and "b" give three bytes, and an empty
    // list gives an empty file.
    if (i > 0) content.push_back('\n');
    content += entries[i];
  }
  return content;
}

Stored store_dictionary(Dictionary &dictionary, std::span<const std::string> texts) {
  std::lock_guard serial(dictionary.store_lock);
  return store_locked(dictionary, texts);
}

Stored add_to_dictionary(Dictionary &dictionary, std::span<const std::string> words) {
  std::lock_guard serial(dictionary.store_lock);
  // Read with store_lock already held, so another store cannot slip in between this copy and the
  // write. Calling store_dictionary from here would take the same lock twice.
  std::vector<std::string> list = dictionary_words(dictionary);
  list.insert(list.end(), words.begin(), words.end());
  return store_locked(dictionary, list);
}

} // namespace tessaly::dictation::dictionary
