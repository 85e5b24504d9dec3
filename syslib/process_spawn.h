// Starting a program: PATH search, the argument vector, and the child's set-up.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace syslib {

struct CCredentials {
    std::string user;             // for messages
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;    // set with setgroups when changeGroups
    bool changeGroups = false;
    bool changeUser = false;      // setgid alone when false
};

struct CSpawnSpec {
    std::string path;                              // absolute, from findProgram
    std::vector<std::string> argv;                 // argv[0] included
    std::optional<std::vector<std::string>> env;   // "NAME=value"; nullopt: the process's
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;  // -1: inherited; else above 2 (stdout may be 2)
    bool stdoutToStderr = false;                   // with stdoutFd -1: stdout joins stderr
    std::string cwd;                               // "" : inherited
    std::optional<mode_t> umask;
    std::optional<CCredentials> credentials;
    bool onlyStdFds = false;
};

// getcwd(3), as a string.
std::string currentDirectory();

// A name with "/" is made absolute against the working directory; one without is
// searched in `pathVar` (the default path when null). Not found: NOT_FOUND (ENOENT).
std::string findProgram(const std::string& name, const std::string* pathVar);

// Starts the child and returns its pid once it has exec'd. A failure of any set-up step
// or of the exec throws ESyException with that step's errno; no child is left behind.
pid_t spawnProcess(const CSpawnSpec& spec);

// Moves a descriptor above 0-2 (closing the old one), so it can never be clobbered by
// the child's dup2 onto its standard descriptors.
int aboveStdFds(int fd);

}  // namespace syslib
