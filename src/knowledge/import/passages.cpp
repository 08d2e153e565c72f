// The grouping walks words, not blocks, so a single paragraph longer than a passage is cut
// inside it with the same overlap as between paragraphs.
#include "src/knowledge/import/passages.h"

#include "src/common/unicode_text.h"

namespace tessaly::knowledge {

// Cuts blocks into passages by pushing their words one at a time through a shared PassageBuilder.
// group_passages decides where a passage ends; close_passage emits it and trims the words to the
// overlap. Those kept words stay in the builder while new_words restarts at 0, so an overlap with
// nothing after it is not emitted again.
void close_passage(PassageBuilder &builder, std::size_t keep) {
  if (builder.new_words > 0)
    builder.passages.push_back({.text = text::join_words(builder.words),
                                .section = builder.section,
                                .page = builder.page});
  if (builder.words.size() > keep)
    builder.words.erase(builder.words.begin(),
                        builder.words.end() - static_cast<std::ptrdiff_t>(keep));
  builder.new_words = 0;
  builder.body_words = 0;
}

std::vector<DocumentPassage> group_passages(std::span<const TextBlock> blocks) {
  PassageBuilder builder;
  for (const TextBlock &block : blocks) {
    const std::vector<std::string_view> words = text::split_whitespace(block.text);
    if (block.heading) {
      close_passage(builder, 0);
      builder.section = text::join_words(words);
    } else if (builder.body_words > 0 && block.page != builder.page) {
      close_passage(builder, kPassageOverlapWords);
    } else if (builder.words.size() >= kPassageCloseFromWords &&
               builder.words.size() + words.size() > kPassageMostWords) {
      close_passage(builder, kPassageOverlapWords);
    }
    for (std::string_view word : words) {
      if (builder.words.size() >= kPassageMostWords) {
        close_passage(builder, kPassageOverlapWords);
        builder.page = block.page;
      } else if (builder.new_words == 0 || (builder.body_words == 0 && !block.heading)) {
        builder.page = block.page;
      }
      builder.words.emplace_back(word);
      ++builder.new_words;
      if (!block.heading) ++builder.body_words;
    }
  }
  // Emits the remainder, which no later block would close.
  close_passage(builder, 0);
  return std::move(builder.passages);
}

} // namespace tessaly::knowledge
