// Resource limits: getrlimit / setrlimit of the installer's own process, which its children
// inherit.
#include "syslib/process_limits.h"

#include <sys/resource.h>

#include <string>

#include "syslib/oserror.h"
#include "syslib/syscalls.h"

namespace syslib {
namespace {

struct CResourceName {
    eSyResource which;
    int resource;
    const char* name;  // for messages
};

// OFILE and VMEM are other systems' names of NOFILE and AS.
constexpr CResourceName kResources[] = {
    {SY_RES_CPU, RLIMIT_CPU, "RLIMIT_CPU"},          {SY_RES_FSIZE, RLIMIT_FSIZE, "RLIMIT_FSIZE"},
    {SY_RES_DATA, RLIMIT_DATA, "RLIMIT_DATA"},       {SY_RES_STACK, RLIMIT_STACK, "RLIMIT_STACK"},
    {SY_RES_CORE, RLIMIT_CORE, "RLIMIT_CORE"},       {SY_RES_MEMLOCK, RLIMIT_MEMLOCK, "RLIMIT_MEMLOCK"},
    {SY_RES_NOFILE, RLIMIT_NOFILE, "RLIMIT_NOFILE"}, {SY_RES_OFILE, RLIMIT_NOFILE, "RLIMIT_NOFILE"},
    {SY_RES_NPROC, RLIMIT_NPROC, "RLIMIT_NPROC"},    {SY_RES_RSS, RLIMIT_RSS, "RLIMIT_RSS"},
    {SY_RES_VMEM, RLIMIT_AS, "RLIMIT_AS"},           {SY_RES_AS, RLIMIT_AS, "RLIMIT_AS"},
};

const CResourceName& resourceOf(eSyResource which) {
    for (const auto& r : kResources) {
        if (r.which == which) return r;
    }
    throwInvalid("unknown resource " + std::to_string(static_cast<int>(which)));
}

std::uint64_t fromRlim(rlim_t v) { return v == RLIM_INFINITY ? CSyResourceLimit::UNLIMITED : static_cast<std::uint64_t>(v); }
rlim_t toRlim(std::uint64_t v) { return v == CSyResourceLimit::UNLIMITED ? RLIM_INFINITY : static_cast<rlim_t>(v); }

}  // namespace

CSyResourceLimit resourceLimit(eSyResource which) {
    const CResourceName& r = resourceOf(which);
    rlimit rl{};
    if (sys::getrlimit(r.resource, &rl) != 0) throwOsError("getrlimit", r.name);
    return {fromRlim(rl.rlim_cur), fromRlim(rl.rlim_max)};
}

void setResourceLimit(eSyResource which, const CSyResourceLimit& limit) {
    const CResourceName& r = resourceOf(which);
    const rlimit rl{toRlim(limit.current), toRlim(limit.maximum)};
    if (sys::setrlimit(r.resource, &rl) != 0) {
        throwOsError("setrlimit", std::string(r.name) + ", " + std::to_string(limit.current) + ", " + std::to_string(limit.maximum));
    }
}

std::vector<eSyResource> availableResources() {
    std::vector<eSyResource> out;
    for (const auto& r : kResources) out.push_back(r.which);
    return out;
}

}  // namespace syslib
