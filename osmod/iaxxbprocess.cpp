/*
 * Exposes process handling to scripts. Environments, their variable iterators, child applications
 * and task I/O streams live in the tables m_environments, m_envIterators, m_children and
 * m_taskIOs; calls that act on one take the index the table's append returned. A child is set up
 * through those indexes (executable, arguments, input, output, environment) before start, then
 * asked for its status or return code, or cancelled. Resource limits are read and set on the
 * installer's own process, with script names mapped through kResource. The CEIdJanitor member
 * records the installer's effective user and working directory at construction and puts them back
 * when the object is destroyed.
 */
#include "osmod/iaxxbprocess.h"

#include <algorithm>
#include <stdexcept>

#include "host/sy/account.h"

namespace {

// Names for the status texts that getStatus and cancel report.
const CEnumName<eTaskStatusType> kTaskStatusNames[] = {
    {TST_INITIAL, u"TST_INITIAL"}, {TST_RUNNING, u"TST_RUNNING"}, {TST_FINISHED, u"TST_FINISHED"}, {TST_ERROR, u"TST_ERROR"}};
const CEnumTable<eTaskStatusType> kTaskStatus{u"eTaskStatusType", kTaskStatusNames};

// The names scripts use, with the values of the library's resources.
const CEnumName<eSyResource> kResourceNames[] = {
    {SY_RES_CPU, u"cpu"},     {SY_RES_FSIZE, u"fsize"}, {SY_RES_DATA, u"data"},   {SY_RES_STACK, u"stack"},
    {SY_RES_CORE, u"core"},   {SY_RES_MEMLOCK, u"memlock"}, {SY_RES_NOFILE, u"nofile"}, {SY_RES_OFILE, u"ofile"},
    {SY_RES_NPROC, u"nproc"}, {SY_RES_RSS, u"rss"},     {SY_RES_VMEM, u"vmem"},   {SY_RES_AS, u"as"}};
// Maps both ways: script text to eSyResource for limits, and available resources back to names.
const CEnumTable<eSyResource> kResource{u"eResource", kResourceNames};

// Ids are optional: an absent one reads "null id" instead of a number.
template <class Id>
iastring idText(const std::optional<Id>& id) {
    return id ? long_to_iastring(static_cast<long long>(*id)) : iastring(u"null id");
}

// A limit as a script number: unlimited is infinity.
iastring limitText(std::uint64_t value) {
    // The script constant stands for unlimited, so a script can compare it with numbers.
    if (value == CSyResourceLimit::UNLIMITED) return u"Number.POSITIVE_INFINITY";
    return quillon::fromUtf8(std::to_string(value));
}

}  // namespace

// ---- the janitor ------------------------------------------------------------------------

CEIdJanitor::CEIdJanitor(ISyslibFactory& sy, CModuleLogBook& book)
    : m_book(book), m_env(sy.getProcessService().currentProcess()->environment()) {
    KTRACE(m_book);
    // The effective user and directory are recorded before any script can change them.
    m_effectiveUser = m_env->effectiveUserId();
    m_directory = m_env->workingDirectory();
    // Named now: when the object goes, the host's services may be gone already.
    m_userName = idText(m_effectiveUser);
    // The lookup may fail, and then the numeric id set just before stays as the name.
    try {
        if (auto account = sy.getAccountService().findAccountById(*m_effectiveUser, SY_ACCOUNT_USER)) m_userName = account->name();
    } catch (const ESyException&) {
        // A root without account files: the number names the user.
    }
}

// Each restore has its own try, so a failing seteuid still lets the directory be restored. The
// user is switched back only when the effective user differs from the real one. Failures become
// warnings, never exceptions out of the destructor.
CEIdJanitor::~CEIdJanitor() {
    try {
        // Impersonation on POSIX: an effective user that is not the real one.
        if (m_effectiveUser && m_env->effectiveUserId() != m_env->userId()) {
            m_book.log(u"Switching back to user " + m_userName + u".", __LINE__);
            m_env->setEffectiveUserId(*m_effectiveUser, u"");
        }
    } catch (const ESyException& e) {
        m_book.setParameters({u"seteuid", e.getText()});
        m_book.message(u"osmod.process.restoreFailed", KIND_WARNING, __LINE__);
    }
    try {
        // Changed only when a script left a different directory.
        if (m_env->workingDirectory() != m_directory) m_env->setWorkingDirectory(m_directory);
    } catch (const ESyException& e) {
        m_book.setParameters({u"chdir", e.getText()});
        m_book.message(u"osmod.process.restoreFailed", KIND_WARNING, __LINE__);
    }
}

// ---- the class --------------------------------------------------------------------------

CIaOsProcess::CIaOsProcess() : m_janitor(getSyslibFactory(), logBook()) {}

ISyProcessService& CIaOsProcess::processes() { return getSyslibFactory().getProcessService(); }

// Scripts pass user names, not numbers: the name is looked up and its id used.
uid_t CIaOsProcess::userNamed(const iastring& name) {
    return static_cast<uid_t>(getSyslibFactory().getAccountService().getUser(name)->id());
}

gid_t CIaOsProcess::groupNamed(const iastring& name) {
    return static_cast<gid_t>(getSyslibFactory().getAccountService().getGroup(name)->id());
}

// With current set, the installer's own process environment is appended; otherwise a new one. The
// result is the text m_environments.append returns.
iastring CIaOsProcess::newProcessEnvironment_impl(bool current) {
    return m_environments.append(current ? processes().currentProcess()->environment() : processes().newEnvironment());
}

iastring CIaOsProcess::getEnvironmentVariable_impl(std::size_t index, const iastring& name) {
    ISyEnvironment& env = m_environments.at(index);
    // A variable that is not set is the script's question, not an installation error.
    CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_TRACE, CUseTypeMapping::ADD);
    return env.getVariable(name);
}

iastring CIaOsProcess::setEnvironmentVariable_impl(std::size_t index, const iastring& name, const iastring& value) {
    m_environments.at(index).setVariable(name, value);
    return u"ok";
}

// The iterator walks one environment's variables; get() yields a name and value pair.
iastring CIaOsProcess::newEnvIter_impl(std::size_t index) { return m_envIterators.append(m_environments.at(index).variableIterator()); }
iastring CIaOsProcess::envIterIsDone_impl(std::size_t index) { return iterIsDone(m_envIterators, index); }
iastring CIaOsProcess::envIterGetName_impl(std::size_t index) { return m_envIterators.at(index).get().first; }
iastring CIaOsProcess::envIterGetValue_impl(std::size_t index) { return m_envIterators.at(index).get().second; }
iastring CIaOsProcess::envIterNext_impl(std::size_t index) { return iterNext(m_envIterators, index); }

// Each getter reports the id as text, or "null id" when the environment has none.
iastring CIaOsProcess::getUserId_impl(std::size_t index) { return idText(m_environments.at(index).userId()); }
iastring CIaOsProcess::getGroupId_impl(std::size_t index) { return idText(m_environments.at(index).groupId()); }
iastring CIaOsProcess::getEffectiveUserId_impl(std::size_t index) { return idText(m_environments.at(index).effectiveUserId()); }
iastring CIaOsProcess::getEffectiveGroupId_impl(std::size_t index) { return idText(m_environments.at(index).effectiveGroupId()); }

// The user name is resolved by userNamed and passed with the password the library asks for the
// switch.
iastring CIaOsProcess::setUserId_impl(std::size_t index, const iastring& userId, const iastring& password) {
    ISyEnvironment& env = m_environments.at(index);
    env.setUserId(userNamed(userId), password);
    return u"ok";
}

iastring CIaOsProcess::setGroupId_impl(std::size_t index, const iastring& groupId) {
    ISyEnvironment& env = m_environments.at(index);
    env.setGroupId(groupNamed(groupId));
    return u"ok";
}

iastring CIaOsProcess::setEffectiveUserId_impl(std::size_t index, const iastring& userId, const iastring& password) {
    ISyEnvironment& env = m_environments.at(index);
    env.setEffectiveUserId(userNamed(userId), password);
    return u"ok";
}

iastring CIaOsProcess::setEffectiveGroupId_impl(std::size_t index, const iastring& groupId) {
    ISyEnvironment& env = m_environments.at(index);
    env.setEffectiveGroupId(groupNamed(groupId));
    return u"ok";
}

iastring CIaOsProcess::getUmask_impl(std::size_t index) {
    std::optional<mode_t> mask = m_environments.at(index).umask();
    // A new environment that was given none hands its child the installer's.
    if (!mask) mask = processes().currentProcess()->environment()->umask();
    // Falls back to 0 only when neither environment has a mask.
    return long_to_iastring(static_cast<long long>(mask.value_or(0)));
}

iastring CIaOsProcess::setUmask_impl(std::size_t index, unsigned long long umask) {
    // The library refuses what is beyond 0777; a huge number must not wrap into range.
    m_environments.at(index).setUmask(static_cast<mode_t>(std::min<unsigned long long>(umask, mode_t(~mode_t(0)))));
    return u"ok";
}

iastring CIaOsProcess::getWorkingDirectory_impl(std::size_t index) { return m_environments.at(index).workingDirectory(); }

iastring CIaOsProcess::setWorkingDirectory_impl(std::size_t index, const iastring& directory) {
    m_environments.at(index).setWorkingDirectory(directory);
    return u"ok";
}

iastring CIaOsProcess::getResourceLimit_impl(const iastring& resource) {
    // Reads the installer's own process limits; the answer is script text whose [0] yields an
    // object with rlim_cur and rlim_max.
    const CSyResourceLimit limit = processes().currentProcess()->resourceLimit(enumFromText(logBook(), kResource, resource));
    return u"[{rlim_cur:" + limitText(limit.current) + u",rlim_max:" + limitText(limit.maximum) + u"}][0]";
}

// A limit from a script: a decimal number, or unlimited (also as a script's Infinity).
std::uint64_t CIaOsProcess::limitValue(const char16_t* name, const iastring& text) {
    // Lower-cased only to match the words, so "Unlimited" and "Infinity" both work; the digits are
    // checked on the original text.
    const iastring lower = stringToLower(text);
    if (lower == u"unlimited" || lower == u"infinity") return CSyResourceLimit::UNLIMITED;
    // At most 19 digits is below 10^19 and fits in 64 bits, so stoull stays in range; a
    // non-numeral goes to badParameter.
    if (text.empty() || text.size() > 19 || !stringIsNumeral(text)) badParameter(logBook(), name, text, u"integerRequired");
    return std::stoull(quillon::toUtf8(text));
}

iastring CIaOsProcess::setResourceLimit_impl(const iastring& resource, const iastring& rlim_cur, const iastring& rlim_max) {
    const eSyResource which = enumFromText(logBook(), kResource, resource);
    // Both limits are parsed before setResourceLimit, so if either parse throws, nothing is set.
    const CSyResourceLimit limit{limitValue(u"rlim_cur", rlim_cur), limitValue(u"rlim_max", rlim_max)};
    processes().currentProcess()->setResourceLimit(which, limit);
    return u"OK";
}

iastring CIaOsProcess::getAvailableResources_impl() {
    iastringlist names;
    // The names come back as one list string, in the order the library gives.
    for (eSyResource r : processes().currentProcess()->availableResources()) names.push_back(enumToText(logBook(), kResource, r));
    return listString(names);
}

iastring CIaOsProcess::createChildApplication_impl() { return m_children.append(processes().newChildApplication()); }
iastring CIaOsProcess::createTaskIO_impl() { return m_taskIOs.append(processes().newTaskIO()); }

iastring CIaOsProcess::TaskIO_putLine_impl(std::size_t index, const iastring& line) {
    ISyTaskIO& io = m_taskIOs.at(index);
    // Errors logged while writing are lowered from KIND_ERROR to KIND_INFO for the mapping's
    // lifetime.
    CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_INFO);
    io.writeLine(line);
    return u"ok";
}

iastring CIaOsProcess::TaskIO_getLine_impl(std::size_t index) {
    iastring line;
    m_taskIOs.at(index).readLine(line);  // at the end: "", and TaskIO_fail says so
    return line;
}

iastring CIaOsProcess::TaskIO_fail_impl(std::size_t index) { return boolText(m_taskIOs.at(index).failed()); }

iastring CIaOsProcess::TaskIO_put_impl(std::size_t index, const iastring& theChar) {
    ISyTaskIO& io = m_taskIOs.at(index);
    // Empty text throws out_of_range before anything is written.
    if (theChar.empty()) throw std::out_of_range("basic_string::at: __n (which is 0) >= this->size() (which is 0)");
    // One character: a surrogate pair is one character in two code units.
    const bool pair = theChar.size() > 1 && theChar[0] >= 0xD800 && theChar[0] <= 0xDBFF && theChar[1] >= 0xDC00 &&
                      theChar[1] <= 0xDFFF;
    // Only the first code unit is written unless the first two form a surrogate pair; "ab" writes
    // just 'a'.
    io.writeChar(theChar[0]);
    if (pair) io.writeChar(theChar[1]);
    return u"ok";
}

iastring CIaOsProcess::TaskIO_get_impl(std::size_t index) {
    ISyTaskIO& io = m_taskIOs.at(index);
    char16_t c = 0;
    // Returns "" at the end of input or on a failed read.
    if (!io.readChar(c)) return u"";
    iastring text(1, c);
    // A character beyond the BMP arrives as a surrogate pair: both halves are one character.
    if (c >= 0xD800 && c <= 0xDBFF && io.readChar(c)) text.push_back(c);
    return text;
}

iastring CIaOsProcess::TaskIO_close_impl(std::size_t index) {
    m_taskIOs.at(index).close();
    return u"ok";
}

iastring CIaOsProcess::setExecutable_impl(std::size_t index, const iastring& executable) {
    m_children.at(index).setExecutable(executable);
    return executable;
}

iastring CIaOsProcess::setArguments_impl(const args_t& args) {
    // The child's index comes from the "index" argument, because the remaining parameters vary in
    // number.
    ISyChildApplication& child = m_children.at(readHandle(logBook(), args, u"index"));
    // Every "arguments…" parameter, in the code-unit order of the names the map keeps:
    // arguments1, arguments10, arguments2.
    static const iastring prefix = u"arguments";
    iastringlist list;
    // lower_bound lands on the first key not below "arguments", and the loop stops at the first
    // key without that prefix.
    for (auto it = args.lower_bound(prefix); it != args.end() && stringStartsWith(it->first, prefix); ++it) list.push_back(it->second);
    // The adapter walks list's storage, so list must stay alive until setArguments returns, as it
    // does here.
    auto adapter = makeRef<CQuillonIteratorAdapter<const iastring*, iastring>>(list.data(), list.data() + list.size());
    child.setArguments(*adapter);
    return u"ok";
}

iastring CIaOsProcess::start_impl(std::size_t index, bool wait) {
    m_children.at(index).start(wait);  // a child that cannot start throws
    return boolText(true);
}

iastring CIaOsProcess::getStatus_impl(std::size_t index) { return enumToText(logBook(), kTaskStatus, m_children.at(index).status()); }

iastring CIaOsProcess::getReturnCode_impl(std::size_t index, bool wait) {
    // wait is passed on to the library's returnCode.
    return long_to_iastring(m_children.at(index).returnCode(wait));
}

iastring CIaOsProcess::cancel_impl(std::size_t index) {
    ISyChildApplication& child = m_children.at(index);
    // Only a running child is cancelled, and the library's answer becomes the result; any other
    // state logs and returns "false".
    const eTaskStatusType status = child.status();
    if (status == TST_RUNNING) return boolText(child.cancel());
    logBook().log(u"Child application " + long_to_iastring(static_cast<long long>(index)) + u" is not running (" +
                      enumToText(logBook(), kTaskStatus, status) + u"): nothing to cancel.",
                  __LINE__);
    return u"false";
}

iastring CIaOsProcess::setInputStream_impl(std::size_t index, std::size_t taskIOindex) {
    ISyChildApplication& child = m_children.at(index);
    child.setInput(m_taskIOs.ref(taskIOindex));
    return u"ok";
}

iastring CIaOsProcess::setOutputStream_impl(std::size_t index, std::size_t taskIOindex) {
    ISyChildApplication& child = m_children.at(index);
    child.setOutput(m_taskIOs.ref(taskIOindex));
    return u"ok";
}

iastring CIaOsProcess::setEnvironment_impl(std::size_t index, std::size_t peIndex) {
    ISyChildApplication& child = m_children.at(index);
    child.setEnvironment(m_environments.ref(peIndex));
    return u"ok";
}
