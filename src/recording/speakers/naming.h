// Naming the voices a speaker pass has just numbered. Three kinds of evidence, strongest first:
// who the meeting application showed speaking during a voice's turns (heard), the one heard
// person left for the one voice left (leftover), and a line naming a person just before another
// speaker takes over (mentioned). Heard and leftover names become the speakers' names; a
// mention is only stored as a suggestion. The user's own name, as the meeting application marks
// it, is never given to a voice of the other side. Names compare byte for byte.
#pragma once

#include "src/common/result.h"
#include "src/db/sqlite.h"
#include "src/recording/speakers/separate.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/speakers.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::recording {

// What the meeting application showed of one voice's turns: the talk time that counts and, per
// name, the time that name alone was shown speaking.
struct ClusterCredit {
  std::int64_t total_ms = 0;
  std::map<std::string, std::int64_t> credit{};
};

struct NamingInputs {
  std::span<const SpeakerTurn> turns{};         // in note time, in the diarizer's order
  std::span<const std::size_t> cluster_order{}; // position p is speaker base + p + 1
  std::span<const std::int64_t> new_numbers{};  // one per entry of cluster_order
  std::span<const store::CallPerson> participants{};
  std::span<const store::CallSpan> speaking_spans{};
  std::span<const store::NoteSegment> lines{}; // the whole note, as loaded before the pass
  std::span<const store::LineAssignment> pairs{};
};

struct SpeakerNaming {
  std::vector<store::SpeakerName> names{};
  std::vector<store::SpeakerName> suggestions{};
};

// The leading credit when it is at least twice the next one and at least 60 % of the talk time.
std::optional<std::string> pick_cluster_name(const ClusterCredit &record);

// `db` is read only for every name ever given to a speaker, when the call showed no participants;
// the caller holds the store's lock. Fails only with that read's error text.
Result<SpeakerNaming, std::string> name_speakers(const NamingInputs &in, db::Connection &db);

} // namespace tessaly::recording
