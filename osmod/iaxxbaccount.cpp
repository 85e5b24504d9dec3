/*
 * Implements the account host calls as thin wrappers over the account service returned by
 * accounts(). Accounts that are found, created or listed are appended to m_accounts, and the text
 * that append returns is what later calls pass back as an index. Iterators are stored the same way
 * in m_iterators. Type and public-id names are turned into enums through the name tables below.
 * Calls that only make a change return empty text, and yes/no answers come back through boolText.
 */
#include "osmod/iaxxbaccount.h"

namespace {

// Text names for the account type; enumFromText and enumToText convert type arguments and results
// through kAccountTypes.
const CEnumName<eSyAccountType> kTypeNames[] = {{SY_ACCOUNT_USER, u"USER"}, {SY_ACCOUNT_GROUP, u"GROUP"}};
const CEnumTable<eSyAccountType> kAccountTypes{u"eAccountType", kTypeNames, true};

// Text names of the public accounts that getPublicId_impl accepts.
const CEnumName<ePublicId> kPublicNames[] = {
    {SY_PUBLIC_EVERYONE, u"Everyone"}, {SY_PUBLIC_ADMINISTRATORS, u"Administrators"}, {SY_PUBLIC_SYSTEM, u"System"}};
const CEnumTable<ePublicId> kPublicIds{u"ePublicId", kPublicNames, true};

// Used when the policy sets no minimum, cannot be read, or gives a negative value.
constexpr long kDefaultMinPasswordLength = 5;

}  // namespace

// ---- look-ups -----------------------------------------------------------------------------

iastring CIaOsAccount::getUserPassword_impl(std::size_t index, const iastring& inputPassword) {
    // The service is asked by the stored account's name, not by its index.
    return accounts().userPassword(m_accounts.at(index).name(), inputPassword);
}

iastring CIaOsAccount::getPublicId_impl(const iastring& id) {
    return accounts().publicName(enumFromText(logBook(), kPublicIds, id));
}

iastring CIaOsAccount::isExisting_impl(const iastring& type, const iastring& id) {
    // A null result from findAccount becomes false; getAccount_impl is the call that keeps the
    // account.
    return boolText(bool(accounts().findAccount(id, enumFromText(logBook(), kAccountTypes, type))));
}

iastring CIaOsAccount::getAccount_impl(const iastring& type, const iastring& id) {
    // The new m_accounts entry is what index-based calls such as getName_impl or remove_impl take
    // afterwards.
    return m_accounts.append(accounts().getAccount(id, enumFromText(logBook(), kAccountTypes, type)));
}

iastring CIaOsAccount::getAccountType_impl(std::size_t index) {
    return enumToText(logBook(), kAccountTypes, m_accounts.at(index).type());
}

iastring CIaOsAccount::getId_impl(std::size_t index) { return long_to_iastring(m_accounts.at(index).id()); }

iastring CIaOsAccount::getName_impl(std::size_t index) { return m_accounts.at(index).name(); }

iastring CIaOsAccount::getDomain_impl(std::size_t index) { return m_accounts.at(index).domain(); }

iastring CIaOsAccount::getDescription_impl(std::size_t index) { return m_accounts.at(index).description(); }

iastring CIaOsAccount::isRoot_impl(std::size_t index, const iastring& domain) {
    const ISyAccount& account = m_accounts.at(index);
    // An empty domain selects the overload without a domain instead of passing empty text.
    return boolText(domain.empty() ? account.isRoot() : account.isRoot(domain));
}

iastring CIaOsAccount::isMember_impl(std::size_t index, const iastring& group) {
    return boolText(m_accounts.at(index).isMember(group));
}

iastring CIaOsAccount::getHomeDirectory_impl(std::size_t index) { return user(index).homeDirectory(); }

iastring CIaOsAccount::getLoginShell_impl(std::size_t index) { return user(index).loginShell(); }

iastring CIaOsAccount::getPrimaryGroup_impl(std::size_t index) {
    CIaRef<ISyGroup> primary = user(index).primaryGroup();
    // "-1" marks a user with no primary group. Otherwise the group gets its own m_accounts entry.
    return primary ? m_accounts.append(primary) : u"-1";
}

iastring CIaOsAccount::hasPassword_impl(std::size_t index) { return boolText(user(index).hasPassword()); }

iastring CIaOsAccount::checkPassword_impl(std::size_t index, const iastring& password) {
    return boolText(user(index).checkPassword(password));
}

// The root's etc/login.defs stands for the directory service's password policy, whatever
// the domain: the system has one.
iastring CIaOsAccount::getMinPasswordLength_impl(const iastring& domain) {
    (void)domain;
    // Trace: minLength unset gives 5 with a log line, a read failure gives 5, and a set value of
    // -3 gives 5. A set value of 0 is returned as "0".
    long length = kDefaultMinPasswordLength;
    try {
        const CSyPasswordPolicy policy = accounts().passwordPolicy();
        if (policy.minLength)
            length = *policy.minLength;
        else
            logBook().log(u"PASS_MIN_LEN(" + policy.source + u") is not set. Assuming 5.", __LINE__);
    } catch (const ESyException& e) {
        // The failure is only logged. The default still goes back to the caller, so reading the
        // policy never fails the call.
        logBook().log(u"Reading PASS_MIN_LEN failed: " + e.getText() + u". Assuming 5.", __LINE__);
    }
    return long_to_iastring(length < 0 ? kDefaultMinPasswordLength : length);
}

// ---- iterators ----------------------------------------------------------------------------

iastring CIaOsAccount::getMembership_impl(std::size_t index) {
    // The iterator gets its own entry, separate from m_accounts. The accountIter* calls take that
    // entry's index.
    return m_iterators.append(m_accounts.at(index).membershipIterator());
}

iastring CIaOsAccount::getMembers_impl(std::size_t index) { return m_iterators.append(group(index).memberIterator()); }

iastring CIaOsAccount::accountIterIsDone_impl(std::size_t index) { return iterIsDone(m_iterators, index); }

iastring CIaOsAccount::accountIterGet_impl(std::size_t index) {
    // Each account the iterator yields is appended to m_accounts, so every get call adds a new
    // entry even for the same position.
    return iterAppendCurrent(m_iterators, index, m_accounts);
}

iastring CIaOsAccount::accountIterNext_impl(std::size_t index) {
    // Only advances; the caller checks accountIterIsDone_impl before the next get.
    m_iterators.at(index).next();
    return u"";
}

// ---- changes ------------------------------------------------------------------------------

iastring CIaOsAccount::cancelMembership_impl(std::size_t index, std::size_t groupIndex) {
    // Both indices are m_accounts entries; groupIndex goes through group(), while index is used as
    // a plain account.
    m_accounts.at(index).cancelMembership(group(groupIndex));
    return u"";
}

iastring CIaOsAccount::setMembership_impl(std::size_t index, std::size_t groupIndex) {
    m_accounts.at(index).addMembership(group(groupIndex));
    return u"";
}

iastring CIaOsAccount::addMember_impl(std::size_t index, std::size_t accountIndex) {
    // Here the group is the first index and the member the second, the reverse of
    // setMembership_impl.
    group(index).addMember(m_accounts.at(accountIndex));
    return u"";
}

iastring CIaOsAccount::removeMember_impl(std::size_t index, std::size_t accountIndex) {
    group(index).removeMember(m_accounts.at(accountIndex));
    return u"";
}

iastring CIaOsAccount::remove_impl(std::size_t index) {
    m_accounts.at(index).remove();
    return u"";
}

iastring CIaOsAccount::removeWithoutHome_impl(std::size_t index) {
    // Unlike remove_impl this goes through user(index) and calls removeWithoutHome.
    user(index).removeWithoutHome();
    return u"";
}

iastring CIaOsAccount::rename_impl(std::size_t index, const iastring& name) {
    m_accounts.at(index).rename(name);
    return u"";
}

iastring CIaOsAccount::setDescription_impl(std::size_t index, const iastring& description) {
    m_accounts.at(index).setDescription(description);
    return u"";
}

iastring CIaOsAccount::setLoginShell_impl(std::size_t index, const iastring& shell) {
    user(index).setLoginShell(shell);
    return u"";
}

iastring CIaOsAccount::setPassword_impl(std::size_t index, const iastring& password) {
    user(index).setPassword(password);
    return u"";
}

iastring CIaOsAccount::setPrimaryGroup_impl(std::size_t index, std::size_t groupIndex) {
    user(index).setPrimaryGroup(group(groupIndex));
    return u"";
}

iastring CIaOsAccount::createUser_impl(const iastring& name, const iastring& id, const iastring& comment, const iastring& home,
                                       const iastring& shell, const iastring& password, const iastringlist& groups) {
    // The comment argument fills description; an empty id or groups is passed on unchanged for the
    // service to handle.
    CSyNewUser newUser;
    newUser.name = name;
    newUser.id = id;
    newUser.groups = groups;
    newUser.description = comment;
    newUser.home = home;
    newUser.shell = shell;
    newUser.password = password;
    return m_accounts.append(accounts().createUser(newUser));
}

iastring CIaOsAccount::createGroup_impl(const iastring& name, const iastring& id) {
    // The created group is appended like a created user, so its index can be passed straight to
    // addMember_impl or setPrimaryGroup_impl.
    return m_accounts.append(accounts().createGroup(name, id));
}
