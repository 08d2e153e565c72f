// The list of background finishing under way, process-wide behind its lock.
#include "src/finishing/finalize/unfinished.h"

#include "src/common/log.h"
#include "src/store/notes/notes.h"

#include <list>
#include <mutex>

namespace tessaly::finishing {
namespace {

constexpr Logger logger{"notes"};

// The shared pointer keeps the store alive while its finishing is listed, even if its other owners
// let go.
struct Entry {
  std::uint64_t serial;
  std::shared_ptr<store::NotesStore> store;
  std::int64_t note_id;
};

struct UnderWay {
  std::mutex lock;
  // Starts at 1, so a default ticket with serial 0 matches no entry.
  std::uint64_t next = 1;
  std::list<Entry> entries;
};

UnderWay &under_way() {
  static UnderWay *list = new UnderWay; // never destroyed: the end may still reach it
  return *list;
}

} // namespace

FinishingTicket begin_background_finishing(std::shared_ptr<store::NotesStore> store,
                                           std::int64_t note_id) {
  UnderWay &list = under_way();
  std::lock_guard lock(list.lock);
  const std::uint64_t serial = list.next++;
  list.entries.push_back({serial, std::move(store), note_id});
  return {serial};
}

// A ticket that is not listed does nothing, as when the process's end has already taken the
// entries.
void finished(FinishingTicket ticket) {
  // Declared before the guard, so it is destroyed after the unlock.
  std::list<Entry> done; // the store reference goes outside the lock
  UnderWay &list = under_way();
  std::lock_guard lock(list.lock);
  for (auto it = list.entries.begin(); it != list.entries.end(); ++it) {
    if (it->serial != ticket.serial) continue;
    done.splice(done.end(), list.entries, it);
    return;
  }
}

void leave_unfinished_for_next_start() {
  std::list<Entry> left;
  {
    UnderWay &list = under_way();
    std::lock_guard lock(list.lock);
    // Takes the whole list at once, so no store is locked while the list's lock is held and a late
    // `finished` need not wait for the database.
    left.swap(list.entries);
  }
  for (const Entry &entry : left) {
    if (!entry.store) continue;
    auto locked = entry.store->lock();
    if (auto marked = store::leave_note_unfinished(locked.db(), entry.note_id); !marked)
      logger.warn("notes: could not leave note {} for the next start: {}", entry.note_id,
                  marked.error().message);
    else if (*marked)
      logger.info("notes: note {} is finished at the next start", entry.note_id);
  }
}

} // namespace tessaly::finishing
