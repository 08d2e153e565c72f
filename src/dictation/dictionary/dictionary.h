// The personal dictionary's state and file: one entry per line of "dictionary" in the data
// folder (LF between entries, none after the last; a CR before an LF is dropped on reading).
// Loading keeps every line as it is; storing normalises the list (lines trimmed, an entry
// kept only when its heard part has a letter or digit and its written form is not empty,
// exact duplicates dropped), writes the whole file under a temporary name renamed over the old
// one and replaces the entries. Stores are serialised; the entries lock is held only to copy
// or replace the list.
#pragma once

#include "src/common/result.h"
#include "src/engine/text/dictionary_rules.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tessaly::dictation::dictionary {

// The state and its loading live with the dictionary's text rules in the engine.
using engine::Dictionary;
using engine::dictionary_words;
using engine::load_dictionary;

// The entries the given texts give, in order (a text with line breaks gives several).
std::vector<std::string> normalise_entries(std::span<const std::string> texts);
// The file's content for normalised entries: joined by LF, no line end after the last.
std::string dictionary_file_content(std::span<const std::string> entries);

struct Stored {
  std::vector<std::string> entries;
  Status saved; // the file write; the entries are replaced either way
};
Stored store_dictionary(Dictionary &dictionary, std::span<const std::string> texts);
// The current entries with `words` appended, stored as one step: adds made at the same time
// all end up in the list and the file.
Stored add_to_dictionary(Dictionary &dictionary, std::span<const std::string> words);

} // namespace tessaly::dictation::dictionary
