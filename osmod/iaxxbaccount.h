// CIaOsAccount: users and groups as script objects, held by handle.
#pragma once

#include "host/sy/account.h"
#include "osmod/iaxxcaccount.h"
#include "osmod/objectmodel.h"

// Each script method returns its answer as an iastring. A std::size_t argument is a number that
// stands for an object kept in one of the handle tables below, not the object itself.
class CIaOsAccount : public CTransactionPerCall<CIaOsAccountConnect> {
protected:
    iastring getUserPassword_impl(std::size_t index, const iastring& inputPassword) override;
    iastring getPublicId_impl(const iastring& id) override;
    iastring isExisting_impl(const iastring& type, const iastring& id) override;
    iastring getAccount_impl(const iastring& type, const iastring& id) override;
    iastring getAccountType_impl(std::size_t index) override;
    iastring getId_impl(std::size_t index) override;
    iastring getName_impl(std::size_t index) override;
    iastring getDomain_impl(std::size_t index) override;
    iastring getDescription_impl(std::size_t index) override;
    iastring isRoot_impl(std::size_t index, const iastring& domain) override;
    iastring cancelMembership_impl(std::size_t index, std::size_t groupIndex) override;
    iastring setMembership_impl(std::size_t index, std::size_t groupIndex) override;
    iastring isMember_impl(std::size_t index, const iastring& group) override;
    iastring remove_impl(std::size_t index) override;
    iastring rename_impl(std::size_t index, const iastring& name) override;
    iastring setDescription_impl(std::size_t index, const iastring& description) override;
    iastring getMembership_impl(std::size_t index) override;
    iastring accountIterIsDone_impl(std::size_t index) override;
    iastring accountIterGet_impl(std::size_t index) override;
    iastring accountIterNext_impl(std::size_t index) override;
    iastring getHomeDirectory_impl(std::size_t index) override;
    iastring getLoginShell_impl(std::size_t index) override;
    iastring getPrimaryGroup_impl(std::size_t index) override;
    iastring hasPassword_impl(std::size_t index) override;
    iastring checkPassword_impl(std::size_t index, const iastring& password) override;
    iastring removeWithoutHome_impl(std::size_t index) override;
    iastring setLoginShell_impl(std::size_t index, const iastring& shell) override;
    iastring setPassword_impl(std::size_t index, const iastring& password) override;
    iastring setPrimaryGroup_impl(std::size_t index, std::size_t groupIndex) override;
    iastring createUser_impl(const iastring& name, const iastring& id, const iastring& comment, const iastring& home,
                             const iastring& shell, const iastring& password, const iastringlist& groups) override;
    iastring createGroup_impl(const iastring& name, const iastring& id) override;
    iastring addMember_impl(std::size_t index, std::size_t accountIndex) override;
    iastring removeMember_impl(std::size_t index, std::size_t accountIndex) override;
    iastring getMembers_impl(std::size_t index) override;
    iastring getMinPasswordLength_impl(const iastring& domain) override;

private:
    // Fetched from the syslib factory at each use rather than held in a member, so no reference to
    // the service is kept between calls.
    ISyAccountService& accounts() { return getSyslibFactory().getAccountService(); }
    // Users and groups share m_accounts. The lookup asks for the entry at index as the wanted
    // interface and passes the kind the caller expects, "user" or "group".
    ISyUser& user(std::size_t index) const { return m_accounts.as<ISyUser>(index, "user"); }
    ISyGroup& group(std::size_t index) const { return m_accounts.as<ISyGroup>(index, "group"); }

    // One table holds users and groups alike, which is why both user() and group() look up their
    // handles here. "account" is the name the table goes by.
    CHandleTable<ISyAccount> m_accounts{"account"};
    // Iterators live in a table of their own, so their handles are counted apart from account
    // handles. Each iterator yields CIaRef<ISyAccount> values rather than handles.
    CHandleTable<ISyIterator<CIaRef<ISyAccount>>> m_iterators{"account iterator"};
};
