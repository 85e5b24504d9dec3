// Running a program as another user and group.
#include <unistd.h>

#include <memory>

#include "host/sy/process.h"
#include "syslib/oserror.h"
#include "syslib/process_accounts.h"
#include "syslib/process_child.h"

namespace syslib {
namespace {

std::string currentDirectory() {
    std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) throwOsError("getcwd", ".");
    return cwd.get();
}

// The password is compared and wiped; it reaches neither the child nor any message.
void requirePassword(const std::string& root, const std::string& user, const iastring& password) {
    std::string clear = quillon::toUtf8(password);
    bool ok = passwordMatches(root, user, clear);
    explicit_bzero(clear.data(), clear.size());
    if (!ok) throw ESyException(ESyException::OS_ERROR, EACCES, quillon::fromUtf8("run as user " + user + ": password does not match"));
}

}  // namespace

CIaRef<ISyChildApplication> runAsUser(const std::string& root, const CSyRunAsRequest& request) {
    const std::string userName = quillon::toUtf8(request.user);
    const std::string groupName = quillon::toUtf8(request.group);
    std::optional<CPasswdEntry> user;
    if (!userName.empty()) {
        user = findUserByName(root, userName);
        if (!user) throwNotFound("user " + userName + " not found in " + underRoot(root, "etc/passwd"));
    }
    std::optional<gid_t> gid;
    if (!groupName.empty()) {
        auto group = findGroupByName(root, groupName);
        if (!group) throwNotFound("group " + groupName + " not found in " + underRoot(root, "etc/group"));
        gid = group->gid;
    } else if (user) {
        gid = user->gid;
    }
    if (!request.password.empty()) {
        // Without a user the password is the installer's own account's.
        std::string who = userName;
        if (!user) {
            auto self = findUserById(root, geteuid());
            if (!self) throwNotFound("user id " + std::to_string(geteuid()) + " not found in " + underRoot(root, "etc/passwd"));
            who = self->name;
        }
        requirePassword(root, who, request.password);
    }

    auto child = makeRef<CChildApplication>(root);
    child->setExecutable(request.program);
    child->setArguments(request.arguments);
    if (request.capture) child->setOutput(request.capture);

    CRunAsSetup setup;
    setup.cwd = quillon::toUtf8(request.workingDirectory);
    if (user || gid) {
        CCredentials c;
        c.gid = *gid;
        if (user) {
            c.user = user->name;
            c.uid = user->uid;
            c.groups = groupsOfUser(root, user->name, *gid);
            c.changeGroups = true;
            c.changeUser = true;
            const std::string shell = user->shell.empty() ? "/bin/sh" : user->shell;
            setup.env = std::vector<std::string>{"HOME=" + user->home, "USER=" + user->name, "LOGNAME=" + user->name,
                                                 "SHELL=" + shell, "PATH=" + loginPath(root, user->uid)};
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
