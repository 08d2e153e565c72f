// The commands of questions heard during a call: "classify_question" asks the cloud classifier
// for a verdict on the latest transcript line (null when none came in time), "warm_questions"
// wakes the classifier before the first real question (always null). Both run as tasks; only a
// malformed argument is an error, and then nothing is sent.
#pragma once

#include "src/commands/call.h"
#include "src/common/result.h"
#include "src/knowledge/questions/classify.h"

namespace tessaly::commands {

// {"speaker","text"} or a two-element array in that order.
Result<knowledge::questions::Said> decode_said(const Json &value);
// {"lineStartMs","lineEndMs","sentMs"} or a three-element array in that order; whole numbers.
Result<knowledge::questions::LineTimes> decode_line_times(const Json &value);

void classify_question(CommandCall call);
void warm_questions(CommandCall call);

} // namespace tessaly::commands
