// The ranking of passages for an answer compares floats in IEEE total order, so a NaN score
// sorts the same way every time instead of breaking the sort.
#include "src/knowledge/answers/context.h"

#include "src/common/unicode_text.h"
#include "src/store/notes/recent_lines.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace tessaly::knowledge {
namespace {

// Turns a note and search hits into the parts of an answer request. The core is
// pick_answer_passages: it drops repeated texts, groups document hits by source and section, moves
// the passages of clearly leading groups ahead, then shares five places between documents and
// meetings. The other functions collect transcript lines, extend the search text with a preceding
// line, write and label passages, and compare two stored questions. Labelling rewrites a passage's
// source, so filtering or grouping by source has to come before it.
constexpr float kFavouredScore = 0.71f;
constexpr float kClearLead = 0.02f;
constexpr std::size_t kMostDocumentsBeforeMeetings = 3;

struct AnswerGroup {
  std::string source;
  std::optional<std::string> section;
  float score = 0.0f;
};

// A key whose integer order is IEEE 754 totalOrder of the floats.
std::int32_t total_order(float value) {
  // A negative float has its lower 31 bits flipped, because a larger magnitude must give a smaller
  // key. -1.0 (0xBF800000) becomes 0xC07FFFFF and -2.0 (0xC0000000) becomes 0xBFFFFFFF, which is
  // the lower integer. -0.0 maps to -1, just under +0.0 at 0.
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

bool same_group(const AnswerGroup &group, const SearchPassage &hit) {
  return group.source == hit.hit.source && group.section == hit.hit.section;
}

// One group per source and section, scored by its best hit and sorted best first. Hits without a
// question score form no group, and equal scores keep the order in which the groups first
// appeared.
std::vector<AnswerGroup> question_groups(std::span<const SearchPassage> hits) {
  std::vector<AnswerGroup> groups;
  for (const auto &hit : hits) {
    if (!hit.question_score) continue;
    const float score = *hit.question_score;
    auto found = std::find_if(groups.begin(), groups.end(),
                              [&](const AnswerGroup &group) { return same_group(group, hit); });
    if (found == groups.end()) {
      groups.push_back({hit.hit.source, hit.hit.section, score});
    } else if (!std::isnan(score)) {
      // A number replaces a NaN already held, and a NaN never replaces a number, so std::max only
      // ever compares two numbers.
      found->score = std::isnan(found->score) ? score : std::max(found->score, score);
    }
  }
  std::stable_sort(groups.begin(), groups.end(), [](const AnswerGroup &a, const AnswerGroup &b) {
    return total_order(a.score) > total_order(b.score);
  });
  return groups;
}

// How many of the best groups lead clearly enough to put their passages first.
std::size_t favoured_groups(const std::vector<AnswerGroup> &groups) {
  if (groups.empty()) return 0;
  const float best = groups[0].score;
  if (best < kFavouredScore) return 0;
  if (groups.size() == 1) return 1;
  const float second = groups[1].score;
  // The lead is tested before the second group's own score. Scores 0.80 and 0.79 favour none, 0.80
  // and 0.75 favour both groups, 0.80 and 0.60 only the first. A third group is never favoured,
  // whatever its score.
  if (best - second < kClearLead) return 0;
  return second >= kFavouredScore ? 2 : 1;
}

void favour_groups(std::vector<SearchPassage> &hits, const std::vector<AnswerGroup> &groups,
                   std::size_t favoured) {
  // The rank of the hit's group, 0 for the best; every hit outside the favoured groups shares the
  // rank favoured and so sorts last.
  auto key = [&](const SearchPassage &hit) {
    for (std::size_t i = 0; i < favoured; ++i)
      if (same_group(groups[i], hit)) return i;
    return favoured;
  };
  std::vector<std::pair<std::size_t, SearchPassage>> keyed;
  keyed.reserve(hits.size());
  // std::move is only a cast here, so key reads the hit before the pair's constructor takes its
  // contents, in whichever order the arguments are evaluated.
  for (auto &hit : hits)
    keyed.emplace_back(key(hit), std::move(hit));
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto &a, const auto &b) {
    if (a.first != b.first) return a.first < b.first;
    // Hits outside the favoured groups compare as equal, and the stable sort then leaves them in
    // search order.
    if (a.first == favoured) return false;
    return total_order(a.second.question_score.value_or(0.0f)) >
           total_order(b.second.question_score.value_or(0.0f));
  });
  for (std::size_t i = 0; i < hits.size(); ++i)
    hits[i] = std::move(keyed[i].second);
}

// The strong hit of a document without stored questions that matches the question best.
const SearchPassage *strong_hit_without_questions(const std::vector<SearchPassage> &hits) {
  // The result points into hits and is valid only while that vector is unchanged. A hit without a
  // similarity ranks as the lowest float, and on a tie the earlier hit stays.
  const SearchPassage *best = nullptr;
  auto similarity = [](const SearchPassage &hit) {
    return total_order(hit.similarity.value_or(std::numeric_limits<float>::lowest()));
  };
  for (const auto &hit : hits) {
    if (!hit.strong_match || hit.document_has_questions) continue;
    if (best == nullptr || similarity(hit) > similarity(*best)) best = &hit;
  }
  return best;
}

// The first `bytes` bytes of `text`, fewer so no character is split.
std::string_view cut_at_char(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // UTF-8 continuation bytes look like 10xxxxxx. If the first byte left out is one, the cut fell
  // inside a character, so it moves back to that character's lead byte and drops the whole
  // character. Cutting a two-byte character at 1 gives an empty view.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

} // namespace

Result<std::vector<OrderedJson>> answer_transcript_lines(const store::FullNote &note,
                                                         std::optional<std::int64_t> at,
                                                         std::int64_t window_ms) {
  if (note.cleanup_mode != "cloud") return fail(std::string(kKeptAsHeard));
  // With no time given and no lines, the window ends at 0.
  const std::int64_t until = at.value_or(note.segments.empty() ? 0 : note.segments.back().end_ms);
  std::vector<OrderedJson> lines;
  auto walk = store::recent_lines_for_answer(note.segments, until - window_ms, until);
  while (auto line = walk.next())
    lines.push_back(std::move(*line));
  // The walk yields the newest line first, while the result is oldest first.
  std::reverse(lines.begin(), lines.end());
  return lines;
}

std::string question_with_lead_in(const store::FullNote &note, const Question &question,
                                  std::string_view text) {
  const std::int64_t asked = question.time_ms;
  for (auto line = note.segments.rbegin(); line != note.segments.rend(); ++line) {
    // For a question at 60,000 ms, a line that ended at 45,000 still counts and one that ended at
    // 44,999 does not. A line that started before the question but runs past it also counts, since
    // the difference is then negative.
    if (line->stream == "mic" || line->start_ms >= asked || asked - line->end_ms > kAnswerNearMs ||
        line->text == store::kResumeMarker)
      continue;
    return fmt::format("{} {}", line->text, text);
  }
  return std::string(text);
}

OrderedJson passages_to_json(std::span<const SearchPassage> hits) {
  OrderedJson list = OrderedJson::array();
  for (const auto &passage : hits) {
    OrderedJson item;
    item["id"] = std::to_string(passage.hit.id);
    item["source"] = passage.hit.source;
    item["text"] = std::string(cut_at_char(passage.hit.text, kPassageJsonBytes));
    list.push_back(std::move(item));
  }
  return list;
}

std::vector<SearchPassage> dedupe_passages_by_text(std::span<const SearchPassage> hits) {
  // The views refer to the texts inside hits, not to the copies in kept, whose strings can move
  // when the vector grows.
  std::unordered_set<std::string_view> seen;
  std::vector<SearchPassage> kept;
  for (const auto &hit : hits)
    if (seen.insert(hit.hit.text).second) kept.push_back(hit);
  return kept;
}

std::vector<SearchPassage> pick_answer_passages(std::span<const SearchPassage> document_hits,
                                                std::span<const SearchPassage> meeting_hits) {
  auto documents = dedupe_passages_by_text(document_hits);
  const auto groups = question_groups(documents);
  if (const auto favoured = favoured_groups(groups); favoured > 0)
    favour_groups(documents, groups, favoured);

  const bool strong = std::any_of(documents.begin(), documents.end(),
                                  [](const SearchPassage &hit) { return hit.strong_match; });
  // With a strong document match, up to three places are held back from meetings: one document
  // leaves them 4, four documents leave them 2. Without one, meetings may fill all five places and
  // push every document out.
  const std::size_t meeting_quota =
      strong ? kAnswerPassages - std::min(documents.size(), kMostDocumentsBeforeMeetings)
             : kAnswerPassages;
  auto meetings = dedupe_passages_by_text(meeting_hits);
  if (meetings.size() > meeting_quota) meetings.resize(meeting_quota);

  const std::size_t places = kAnswerPassages - meetings.size();
  std::vector<SearchPassage> picked(documents.begin(),
                                    documents.begin() + std::min(documents.size(), places));
  if (const auto *extra = strong_hit_without_questions(documents); extra != nullptr && places > 0) {
    const bool all_have_questions =
        std::all_of(picked.begin(), picked.end(),
                    [](const SearchPassage &hit) { return hit.document_has_questions; });
    // The extra passage cannot already be in picked, since all of those have stored questions and
    // it has none. With 3 places, the third passage gives way to it; places is at least 1 here, so
    // places - 1 cannot wrap around.
    if (all_have_questions) {
      if (picked.size() > places - 1) picked.resize(places - 1);
      picked.push_back(*extra);
    }
  }
  picked.insert(picked.end(), std::make_move_iterator(meetings.begin()),
                std::make_move_iterator(meetings.end()));
  return picked;
}

std::string meeting_passage_label(std::string_view source, std::int64_t start_ms) {
  // Whole seconds, with the milliseconds dropped: 3,725,000 ms gives 62 minutes and 3725 - 3720 =
  // 5 seconds, written as 62:05.
  const std::int64_t minutes = start_ms / 60'000;
  const std::int64_t seconds = start_ms / 1000 - minutes * 60;
  return fmt::format("{} {:02}:{:02}", source, minutes, seconds);
}

std::vector<SearchPassage> label_meeting_passages(std::vector<SearchPassage> passages) {
  for (auto &passage : passages)
    if (passage.hit.start_ms)
      passage.hit.source = meeting_passage_label(passage.hit.source, *passage.hit.start_ms);
  return passages;
}

std::vector<SearchPassage> keep_past_meeting_hits(std::vector<SearchPassage> hits,
                                                  std::int64_t note_id) {
  std::erase_if(hits, [&](const SearchPassage &hit) {
    // Hits with no note id, such as document passages, go too.
    return !hit.hit.note_id || *hit.hit.note_id == note_id;
  });
  return hits;
}

bool supersedes_answer(const store::AnswerEntry &newer, const store::AnswerEntry &older) {
  const auto old_words = text::lowercase_words(older.question);
  // Without this check a question with no words would be superseded by any longer one, as 0 >= 0
  // holds below.
  if (old_words.empty()) return false;
  if (newer.speaker != older.speaker || newer.mode != older.mode) return false;
  const std::int64_t later = newer.asked_ms - older.asked_ms;
  if (later < 0 || later > kAnswerNearMs) return false;
  const auto new_words = text::lowercase_words(newer.question);
  // Requiring strictly more words means an entry never supersedes itself, and no two entries can
  // supersede each other.
  if (new_words.size() <= old_words.size()) return false;
  const auto held = std::count_if(old_words.begin(), old_words.end(), [&](const std::string &word) {
    return std::find(new_words.begin(), new_words.end(), word) != new_words.end();
  });
  // Three quarters in whole numbers: of 4 old words 3 must recur (12 >= 12), of 5 words 4 (16 >=
  // 15). A word repeated in the old question counts each time.
  return 4 * static_cast<std::size_t>(held) >= 3 * old_words.size();
}

} // namespace tessaly::knowledge
