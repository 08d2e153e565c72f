// The stand-in loops and the knowledge store's opening.
#include "src/app/placeholders.h"

#include "src/common/log.h"
#include "src/notes_store/schema.h"

#include <fstream>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

template <class Message> std::thread dropping_loop(std::string area, Receiver<Message> receiver) {
  return std::thread([area = std::move(area), receiver = std::move(receiver)]() mutable {
    while (auto message = receiver.recv())
      logger.debug("{}: message {} dropped until the controller lands", area, message->index());
  });
}

} // namespace

std::thread run_dropping_loop(std::string area, Receiver<commands::NotesMsg> receiver) {
  return dropping_loop(std::move(area), std::move(receiver));
}

Result<db::Connection> open_knowledge_db(const std::string &path) {
  auto connection = db::Connection::open(path, db::OpenMode::ReadWriteCreate);
  if (!connection) return connection;
  notes_store::apply_connection_pragmas(*connection);
  auto version = notes_store::read_user_version(*connection);
  if (!version) return tl::unexpected(version.error());
  if (*version < 1) {
    if (auto upgraded = connection->exec("VACUUM; PRAGMA user_version = 1;"); !upgraded)
      return tl::unexpected(upgraded.error());
  }
  return connection;
}

} // namespace tessaly::app
