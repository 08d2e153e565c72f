// Naming the new speakers of a pass from the call's speaking spans, its participants and the
// lines themselves. Everything is computed in memory; only the fall-back list of names ever given
// to a speaker comes from the store.
#include "src/recording/speakers/naming.h"

#include <algorithm>
#include <utility>

namespace tessaly::recording {
namespace {

using store::CallPerson;
using store::CallSpan;
using store::SpeakerName;

bool contains(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> own_names(std::span<const CallPerson> participants) {
  std::vector<std::string> names;
  for (const auto &person : participants)
    if (person.me) names.push_back(person.name);
  return names;
}

// One turn's talk, cut where any span starts or ends: a stretch nobody is shown on counts as
// talk, one person alone counts for them too (unless it is the user), two or more at once count
// for nothing.
void credit_turn(ClusterCredit &record, const SpeakerTurn &turn, std::span<const CallSpan> spans,
                 const std::vector<std::string> &me) {
  std::vector<std::int64_t> points{turn.start_ms, turn.end_ms};
  for (const auto &span : spans) {
    // Clamping puts the ends of a span outside the turn on the turn's own edges, where unique
    // removes them. It needs a turn that doesn't end before it starts.
    points.push_back(std::clamp(span.start_ms, turn.start_ms, turn.end_ms));
    points.push_back(std::clamp(span.end_ms, turn.start_ms, turn.end_ms));
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  // With a turn of 0 to 1000, A shown from 200 to 600 and B from 500 to 900, the pieces 0-200 and
  // 900-1000 count as talk, 200-500 goes to A, 600-900 to B and 500-600 drops out: 900 ms of talk,
  // 300 ms of credit each.
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const std::int64_t a = points[i], b = points[i + 1];
    const CallSpan *alone = nullptr;
    std::size_t covering = 0;
    for (const auto &span : spans) {
      // The cuts fall on every span edge inside the turn, so a span covers a piece fully or not at
      // all.
      if (span.start_ms <= a && span.end_ms >= b) {
        ++covering;
        alone = &span;
      }
    }
    if (covering > 1) continue;
    record.total_ms += b - a;
    // The user's own time still raises the total, which makes the 60 % share in pick_cluster_name
    // harder to reach for everyone else.
    if (covering == 1 && !contains(me, alone->name)) record.credit[alone->name] += b - a;
  }
}

// Every cluster that has a turn, in order of its first turn.
std::vector<std::pair<std::size_t, ClusterCredit>>
credit_clusters(std::span<const SpeakerTurn> turns, std::span<const CallSpan> spans,
                const std::vector<std::string> &me) {
  std::vector<std::pair<std::size_t, ClusterCredit>> records;
  for (const auto &turn : turns) {
    auto found = std::find_if(records.begin(), records.end(),
                              [&](const auto &entry) { return entry.first == turn.cluster; });
    if (found == records.end()) found = records.insert(records.end(), {turn.cluster, {}});
    credit_turn(found->second, turn, spans, me);
  }
  return records;
}

struct Claim {
  std::size_t cluster;
  std::string name;
  std::int64_t credit;
};

// One name, one voice: a claim stands only when every other claim of the same name has less
// credit. Clusters no line took still take part.
std::vector<Claim>
unique_claims(const std::vector<std::pair<std::size_t, ClusterCredit>> &records) {
  std::vector<Claim> claims;
  for (const auto &[cluster, record] : records)
    if (auto name = pick_cluster_name(record))
      claims.push_back({cluster, *name, record.credit.at(*name)});
  std::vector<Claim> kept;
  for (const auto &claim : claims) {
    // Each claim is held against all claims, not just those kept so far, so their order doesn't
    // matter. Credits of 5000 and 3000 for one name keep the first; 5000 and 5000 keep neither.
    const bool beaten = std::any_of(claims.begin(), claims.end(), [&](const Claim &other) {
      return other.cluster != claim.cluster && other.name == claim.name &&
             other.credit >= claim.credit;
    });
    if (!beaten) kept.push_back(claim);
  }
  return kept;
}

enum class NameSource { Heard, Leftover, Mentioned };

struct NamingEntry {
  std::int64_t number;
  std::string name;
  NameSource source;
};

// The names given so far, strongest evidence first. Checking both number and name before each
// later addition keeps a speaker to one name and a name to one speaker.
struct Entries {
  std::vector<NamingEntry> list;

  bool has_number(std::int64_t number) const {
    return std::any_of(list.begin(), list.end(),
                       [&](const NamingEntry &e) { return e.number == number; });
  }
  bool has_name(const std::string &name) const {
    return std::any_of(list.begin(), list.end(),
                       [&](const NamingEntry &e) { return e.name == name; });
  }
};

std::vector<std::string> names_in_note(std::span<const store::NoteSegment> lines) {
  std::vector<std::string> names;
  for (const auto &line : lines)
    if (line.name && !contains(names, *line.name)) names.push_back(*line.name);
  return names;
}

std::vector<std::string> without(std::vector<std::string> names,
                                 const std::vector<std::string> &left_out) {
  std::erase_if(names, [&](const std::string &name) { return contains(left_out, name); });
  return names;
}

std::optional<std::int64_t> number_of(std::span<const store::LineAssignment> pairs,
                                      std::int64_t line_id) {
  for (const auto &pair : pairs)
    if (pair.segment_id == line_id) return pair.speaker;
  return std::nullopt;
}

// Taking the name out changes the text only if it stands there as a whole word.
bool mentions(const std::string &text, const std::string &name) {
  return store::replace_whole_word(text, name, "") != text;
}

// A line naming a person, followed by a line of another speaker: (that speaker, the person).
std::vector<SpeakerName> find_mentions(const NamingInputs &in,
                                       const std::vector<std::string> &candidates) {
  std::vector<SpeakerName> found;
  for (std::size_t i = 1; i < in.lines.size(); ++i) {
    const auto &previous = in.lines[i - 1];
    const auto &next = in.lines[i];
    const auto number = number_of(in.pairs, next.id);
    if (!number) continue;
    // The loaded line may still carry a number from before this pass, so the new one comes first.
    // A line with neither counts as another speaker.
    auto previous_speaker = number_of(in.pairs, previous.id);
    if (!previous_speaker) previous_speaker = previous.speaker;
    if (previous.stream == next.stream && previous_speaker == *number) continue;
    // One line can name several people, and each gives an entry for the same speaker;
    // name_speakers takes the first that is still free.
    for (const auto &candidate : candidates)
      if (mentions(previous.text, candidate)) found.push_back({*number, candidate});
  }
  return found;
}

} // namespace

std::optional<std::string> pick_cluster_name(const ClusterCredit &record) {
  if (record.credit.empty()) return std::nullopt;
  std::vector<std::pair<std::int64_t, const std::string *>> ranked;
  for (const auto &[name, ms] : record.credit)
    ranked.emplace_back(ms, &name);
  std::sort(ranked.begin(), ranked.end(),
            [](const auto &a, const auto &b) { return a.first > b.first; });
  const double top = static_cast<double>(ranked[0].first);
  const double second = ranked.size() > 1 ? static_cast<double>(ranked[1].first) : 0.0;
  // With 10,000 ms of talk, credits of 6500 and 3000 pass both tests; 6500 and 3400 fail the
  // first, which then asks for 6800. Equal leaders can't pass, so the order the sort leaves them
  // in doesn't matter.
  if (top >= 2.0 * second && top >= 0.6 * static_cast<double>(record.total_ms))
    return *ranked[0].second;
  return std::nullopt;
}

// Evidence is used strongest first, and each step fills only speakers and names that the steps
// before left open. Moving a step would change who gets a name.
Result<SpeakerNaming, std::string> name_speakers(const NamingInputs &in, db::Connection &db) {
  const std::vector<std::string> me = own_names(in.participants);
  const auto records = credit_clusters(in.turns, in.speaking_spans, me);

  Entries entries;
  std::vector<NamingEntry> heard;
  for (const auto &claim : unique_claims(records)) {
    const auto at = std::find(in.cluster_order.begin(), in.cluster_order.end(), claim.cluster);
    // A cluster no line took has no number to name. It has still had its say in unique_claims, so
    // it can cost another cluster the name.
    if (at == in.cluster_order.end()) continue;
    heard.push_back({in.new_numbers[static_cast<std::size_t>(at - in.cluster_order.begin())],
                     claim.name, NameSource::Heard});
  }
  std::sort(heard.begin(), heard.end(),
            [](const NamingEntry &a, const NamingEntry &b) { return a.number < b.number; });
  entries.list = std::move(heard);

  // A name already on a line of the note isn't offered to a new voice as a leftover or a mention.
  // Heard names aren't held to this.
  const std::vector<std::string> in_note = names_in_note(in.lines);
  std::vector<std::string> heard_speaking;
  for (const auto &span : in.speaking_spans)
    if (!contains(heard_speaking, span.name)) heard_speaking.push_back(span.name);
  heard_speaking = without(without(std::move(heard_speaking), in_note), me);

  std::vector<std::string> candidates;
  if (in.participants.empty()) {
    auto all = store::load_speaker_names(db);
    if (!all) return tl::unexpected(all.error().message);
    candidates = std::move(*all);
  } else {
    for (const auto &person : in.participants)
      candidates.push_back(person.name);
  }
  candidates = without(without(std::move(candidates), in_note), me);

  std::vector<std::int64_t> unnamed;
  for (const auto number : in.new_numbers)
    if (!entries.has_number(number)) unnamed.push_back(number);
  std::vector<std::string> unused;
  for (const auto &name : heard_speaking)
    if (!entries.has_name(name)) unused.push_back(name);
  // If the new speakers are 3, 4 and 5, 3 and 4 have heard names and Ben is the one person left, 5
  // becomes Ben. With two names or two speakers left there's no telling who is who, so nothing is
  // given.
  if (unnamed.size() == 1 && unused.size() == 1)
    entries.list.push_back({unnamed[0], unused[0], NameSource::Leftover});

  // Mentions come in line order, so the earliest wins, both for a speaker and for a name.
  for (auto &mention : find_mentions(in, candidates)) {
    if (entries.has_number(mention.idx) || entries.has_name(mention.name)) continue;
    entries.list.push_back({mention.idx, std::move(mention.name), NameSource::Mentioned});
  }

  SpeakerNaming out;
  for (auto &entry : entries.list) {
    auto &list = entry.source == NameSource::Mentioned ? out.suggestions : out.names;
    list.push_back({entry.number, std::move(entry.name)});
  }
  return out;
}

} // namespace tessaly::recording
