// The knowledge database: one connection behind a mutex, like the other stores.
#pragma once

#include "src/db/sqlite.h"

namespace tessaly::search {

class Kb : public db::LockedDatabase {
public:
  using LockedDatabase::LockedDatabase;
};

} // namespace tessaly::search
