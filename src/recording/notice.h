// The recording's notices to the user ("notes-notice"): each has a stable kind, which the page
// acts on, and the text it shows. The payload carries both, so no page compares texts.
#pragma once

#include "src/common/json_fwd.h"

#include <array>
#include <string_view>

namespace tessaly::recording {

inline constexpr std::string_view kNoticeEvent = "notes-notice";

struct Notice {
  std::string_view kind;
  std::string_view text;
};

inline constexpr Notice kMicLost{
    "mic-lost", "The microphone stopped working. It will be picked up again as soon as it's back."};
inline constexpr Notice kMicBack{"mic-back", "The microphone is working again."};
inline constexpr Notice kNoSystemAudio{
    "no-system-audio",
    "System audio isn't available, so only your side of the call is being recorded."};
inline constexpr Notice kNotFinished{
    "not-finished",
    "The recording couldn't be finished cleanly. What was transcribed has been kept."};

inline constexpr std::array kNotices{kMicLost, kMicBack, kNoSystemAudio, kNotFinished};

// {"kind": ..., "text": ...}
Json notice_payload(const Notice &notice);

} // namespace tessaly::recording
