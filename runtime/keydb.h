// The key database on SQLite.
#pragma once

#include <memory>
#include <string>

#include "host/kdb.h"

struct sqlite3;

namespace quillon {

// A selection by condition stops after this many steps of SQLite's virtual machine: a
// recursive condition could run for ever. Some seconds of work; a 100,000-row table with
// a plain condition needs about three million.
constexpr unsigned long long kDefaultWhereStepLimit = 1000000000ULL;

// Opens (creating when missing) and checks that the file is an SQLite database before
// anything is written; throws EKdException with SQLite's text otherwise. Read-only: never
// created, never written. `whereStepLimit` 0: selections are not limited.
std::unique_ptr<IKdbClient> openKeyDatabase(const std::string& path, bool readOnly = false,
                                            unsigned long long whereStepLimit = kDefaultWhereStepLimit);

}  // namespace quillon
