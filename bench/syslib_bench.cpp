// Side-by-side costs of the system library against the plain calls it wraps, in one run:
//   syslib_bench spawn N      N starts of /bin/true through the library's child application
//   syslib_bench rawspawn N   the same through a plain posix_spawn loop
//   syslib_bench rawspawn N DB  each start followed by a one-row UPDATE of DB's tOS_EXECUTES
//                             (WAL, synchronous NORMAL, a statement prepared once): the least
//                             a program row that writes its return code back costs
//   syslib_bench users N      N users created in a temporary root through the account service
//   syslib_bench useradd N    the same with `useradd --prefix` called directly
//   syslib_bench walk DIR     a bare readdir + fstatat walk of DIR's entries, sizes summed
// Each prints the elapsed nanoseconds.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/sy/account.h"
#include "host/sy/process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long long since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

int spawnLibrary(int n) {
    auto sys = createSyslibFactory(CSyslibConfig{});
    auto process = sys->getProcessService().currentProcess();
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        auto child = process->createChildApplication();
        child->setExecutable(u"/bin/true");
        child->setArguments(u"", u" ");
        child->start(true);
        if (child->returnCode(true) != 0) return 1;
    }
    std::printf("%lld\n", since(t0));
    return 0;
}

int run(const char* const argv[]) {
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int spawnRaw(int n, const char* keydb) {
    const char* argv[] = {"/bin/true", nullptr};
    sqlite3* db = nullptr;
    sqlite3_stmt* update = nullptr;
    if (keydb) {
        if (sqlite3_open(keydb, &db) != SQLITE_OK ||
            sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "UPDATE tOS_EXECUTES SET ProgramReturnCode = ?1 WHERE rowid = ?2", -1, &update, nullptr) !=
                SQLITE_OK) {
            std::fprintf(stderr, "syslib_bench: %s: %s\n", keydb, sqlite3_errmsg(db));
            return 1;
        }
    }
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        const int rc = run(argv);
        if (rc != 0) return 1;
        if (!update) continue;
        // Autocommit: each row's code is in the database before the next start, as a row's.
        sqlite3_reset(update);
        sqlite3_bind_int(update, 1, rc);
        sqlite3_bind_int64(update, 2, i + 1);
        if (sqlite3_step(update) != SQLITE_DONE) return 1;
    }
    std::printf("%lld\n", since(t0));
    sqlite3_finalize(update);
    sqlite3_close(db);
    return 0;
}

// A minimal system root such as the account tests use.
std::string makeRoot() {
    char tmpl[] = "/tmp/kestrum-bench-root-XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(1);
    std::string root = tmpl;
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::create_directories(root + "/home");
    auto write = [&](const char* rel, const char* text) { std::ofstream(root + "/" + rel) << text; };
    write("etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
    write("etc/group", "root:x:0:\nusers:x:100:\n");
    write("etc/shadow", "root:*:19000:0:99999:7:::\n");
    write("etc/gshadow", "root:*::\nusers:*::\n");
    write("etc/login.defs", "UID_MIN 2000\nUID_MAX 60000\nGID_MIN 2000\nGID_MAX 60000\nUSERGROUPS_ENAB no\n");
    return root;
}

int usersLibrary(int n) {
    std::string root = makeRoot();
    CSyslibConfig config;
    config.root = root;
    auto sys = createSyslibFactory(config);
    auto& accounts = sys->getAccountService();
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        CSyNewUser u;
        u.name = quillon::fromUtf8("bench" + std::to_string(i));
        u.primaryGroup = u"users";
        u.home = u"/home/" + u.name;
        u.shell = u"/bin/sh";
        accounts.createUser(u);
    }
    std::printf("%lld\n", since(t0));
    std::filesystem::remove_all(root);
    return 0;
}

int usersUseradd(int n) {
    std::string root = makeRoot();
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        std::string name = "bench" + std::to_string(i), home = "/home/" + name;
        const char* argv[] = {"/usr/sbin/useradd", "--prefix", root.c_str(), "-m", "-g", "users", "-d", home.c_str(),
                              "-s", "/bin/sh", name.c_str(), nullptr};
        if (run(argv) != 0) return 1;
    }
    std::printf("%lld\n", since(t0));
    std::filesystem::remove_all(root);
    return 0;
}

// What any directory walk must do at least: list the entries and ask each for its size.
int walk(const char* dir) {
    auto t0 = Clock::now();
    DIR* d = ::opendir(dir);
    if (!d) return 1;
    long long total = 0, entries = 0;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 1;
        total += st.st_size;
        ++entries;
    }
    ::closedir(d);
    std::printf("%lld\n", since(t0));
    std::fprintf(stderr, "%lld entries, %lld bytes\n", entries, total);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: syslib_bench spawn|rawspawn|users|useradd [N] | rawspawn N DB | walk DIR\n");
        return 2;
    }
    const std::string what = argv[1];
    if (what == "walk") return argc > 2 ? walk(argv[2]) : 2;
    const int n = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (what == "spawn") return spawnLibrary(n);
    if (what == "rawspawn") return spawnRaw(n, argc > 3 ? argv[3] : nullptr);
    if (what == "users") return usersLibrary(n);
    if (what == "useradd") return usersUseradd(n);
    std::fprintf(stderr, "syslib_bench: unknown case %s\n", what.c_str());
    return 2;
}
