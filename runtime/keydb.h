// The key database on SQLite.
#pragma once

#include <memory>
#include <string>

#include "host/kdb.h"

struct sqlite3;

namespace quillon {

// Opens (creating when missing) and checks that the file is an SQLite database before
// anything is written; throws EKdException with SQLite's text otherwise. Read-only: never
// created, never written.
std::unique_ptr<IKdbClient> openKeyDatabase(const std::string& path, bool readOnly = false);

}  // namespace quillon
