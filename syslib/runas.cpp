// Running a program as another user and group.
#include "host/sy/process.h"
#include "syslib/fd.h"
#include "syslib/oserror.h"
#include "syslib/process_accounts.h"
#include "syslib/process_child.h"
#include "syslib/syscalls.h"

namespace syslib {
namespace {

// Where the output goes when nothing captures it: appended to the output file, or to the
// installer's stderr, never its stdout, which carries the results of the calls.
Fd outputDescriptor(const iastring& outputFile) {
    if (outputFile.empty()) {
        int fd = sys::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) fd = sys::open("/dev/null", O_WRONLY | O_CLOEXEC);  // no stderr to share
        if (fd < 0) throwOsError("open", "/dev/null");
        return Fd(aboveStdFds(fd));
    }
    const std::string path = quillon::toUtf8(outputFile);
    if (path.find('\0') != std::string::npos) throwInvalid("output file name holds a NUL character");
    int fd = sys::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throwOsError("open", path);
    return Fd(aboveStdFds(fd));
}

}  // namespace

CIaRef<ISyChildApplication> runAsUser(const std::string& root, const CSyRunAsRequest& request) {
    const std::string userName = quillon::toUtf8(request.user);
    const std::string groupName = quillon::toUtf8(request.group);
    CAccountDb db(root);
    std::optional<CPasswdEntry> user;
    if (!userName.empty()) {
        user = findUserByName(db, userName);
        if (!user) throwNotFound("user " + userName + " not found in " + db.passwdPath());
    }
    std::optional<gid_t> gid;
    if (!groupName.empty()) {
        auto group = findGroupByName(db, groupName);
        if (!group) throwNotFound("group " + groupName + " not found in " + db.groupPath());
        gid = group->gid;
    } else if (user) {
        gid = user->gid;
    }
    if (!request.password.empty()) {
        // Without a user the password is the installer's own account's.
        std::string who = userName;
        if (!user) {
            auto self = findUserById(db, sys::geteuid());
            if (!self) throwNotFound("user id " + std::to_string(sys::geteuid()) + " not found in " + db.passwdPath());
            who = self->name;
        }
        // Compared and wiped; it reaches neither the child nor any message.
        requirePassword(db, who, request.password, "run as user " + who);
    }

    auto child = makeRef<CChildApplication>(root);
    child->setExecutable(request.program);
    child->setArguments(request.arguments);
    if (request.capture) child->setOutput(request.capture);

    CRunAsSetup setup;
    setup.cwd = osText(request.workingDirectory, "working directory");
    // Only now, with the accounts and the password checked, may the output file be made.
    if (!request.capture) setup.output = outputDescriptor(request.outputFile);
    if (user || gid) {
        CCredentials c;
        c.gid = *gid;
        if (user) {
            c.user = user->name;
            c.uid = user->uid;
            c.groups = groupsOfUser(db, user->name, *gid);
            c.changeGroups = true;
            c.changeUser = true;
            const std::string shell = user->shell.empty() ? "/bin/sh" : user->shell;
            setup.env = std::vector<std::string>{"HOME=" + user->home, "USER=" + user->name, "LOGNAME=" + user->name,
                                                 "SHELL=" + shell, "PATH=" + loginPath(db, user->uid)};
        } else {
            c.user = "group " + groupName;
        }
        setup.credentials = std::move(c);
        setup.onlyStdFds = true;
        // The change of directory is made as the new user, so it must be allowed to enter.
        if (setup.cwd.empty()) setup.cwd = currentDirectory();
    }
    child->setRunAs(std::move(setup));
    child->start(request.wait);
    return CIaRef<ISyChildApplication>(child.get());
}

}  // namespace syslib
