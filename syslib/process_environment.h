// Environments: the running process's, and new ones a child is given.
#pragma once

#include <string>
#include <vector>

#include "host/sy/process.h"
#include "syslib/process_spawn.h"

namespace syslib {

CIaRef<ISyEnvironment> makeCurrentEnvironment(const std::string& root);
CIaRef<ISyEnvironment> makeNewEnvironment(const std::string& root);

// How a child started with `env` is set up: its variables (nullopt: the process's), and
// for a new environment its directory, umask and credentials.
void applyEnvironment(ISyEnvironment& env, const std::string& root, CSpawnSpec& spec);

// The PATH a child started with these settings gets, or null when it has none.
const std::string* childPath(const CSpawnSpec& spec, std::string& storage);

}  // namespace syslib
