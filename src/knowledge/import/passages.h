// An imported document's blocks grouped into the passages the knowledge base stores: at most
// 250 words each, the next one starting with the last 25 words of the one before so that a
// sentence cut at the border is found whole in one of them. A heading closes the passage
// without that overlap and names the section of the passages after it.
#pragma once

#include "src/knowledge/base/text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::knowledge {

// A paragraph or heading of a document, with its page when the file has pages.
using TextBlock = TextPassage;

inline constexpr std::size_t kPassageMostWords = 250;
inline constexpr std::size_t kPassageOverlapWords = 25;
// A passage this long is closed before a block that would take it past the most words.
inline constexpr std::size_t kPassageCloseFromWords = 150;

struct DocumentPassage {
  std::string text;                   // the words joined by single spaces
  std::optional<std::string> section; // the most recent heading
  std::optional<std::uint32_t> page;  // the page of its first body word
  bool operator==(const DocumentPassage &) const = default;
};

struct PassageBuilder {
  std::vector<DocumentPassage> passages;
  std::vector<std::string> words; // of the passage being built
  std::optional<std::string> section;
  std::optional<std::uint32_t> page;
  std::size_t new_words = 0;  // added since the last close
  std::size_t body_words = 0; // of those, from blocks that are not headings
};

// Emits the passage being built unless it holds only carried-over words, then keeps its last
// `keep` words to open the next one.
void close_passage(PassageBuilder &builder, std::size_t keep);

std::vector<DocumentPassage> group_passages(std::span<const TextBlock> blocks);

} // namespace tessaly::knowledge
