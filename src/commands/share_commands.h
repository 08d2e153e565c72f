// Sharing a meeting's written notes as a web page at the cloud service: "share_publish" creates
// the share (or updates the one the note has), "share_status" tells whether a note is shared and
// how often its page was viewed, "share_revoke" withdraws the link. The page's content is the
// draft the front end composed; nothing here reads the note. The requests ignore the Cloud
// switch: sharing only needs a sign-in.
#pragma once

#include "src/commands/call.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace tessaly::commands {

void share_publish(CommandCall call);
void share_status(CommandCall call);
void share_revoke(CommandCall call);

// One publish at a time per note: a second publish of a note that is not yet shared would
// otherwise create a second share, which no row remembers and no one can revoke. An
// application state, registered by the setup routine.
class SharePublishTurns {
public:
  class Turn {
  public:
    Turn(SharePublishTurns &turns, std::int64_t note_id);
    ~Turn();
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

  private:
    SharePublishTurns &turns_;
    std::int64_t note_id_;
  };

  // How many publishes wait for the one of this note that runs.
  int waiting(std::int64_t note_id);

private:
  std::mutex mutex_;
  std::condition_variable free_;
  std::set<std::int64_t> running_;
  std::multiset<std::int64_t> waiting_;
};

} // namespace tessaly::commands
