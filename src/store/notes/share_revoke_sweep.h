// The share-revoke sweep as the rest of the program starts it (deleting a note, the work after
// the window shows): the setup routine registers it over the store and the cloud client.
#pragma once

#include <functional>

namespace tessaly::store {

// Starts the background sweep that withdraws on the cloud the shares queued in "share_revokes";
// returns at once.
struct ShareRevokeSweep {
  std::function<void()> spawn;
};

} // namespace tessaly::store
