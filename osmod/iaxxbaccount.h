// CIaOsAccount: users and groups as script objects, held by handle.
#pragma once

#include "host/sy/account.h"
#include "osmod/iaxxcaccount.h"
#include "osmod/objectmodel_standin.h"

class CIaOsAccount : public CObjectModel<CIaOsAccountConnect> {
protected:
    iastring getUserPassword_impl(long index, const iastring& inputPassword) override;
    iastring getPublicId_impl(const iastring& id) override;
    iastring isExisting_impl(const iastring& type, const iastring& id) override;
    iastring getAccount_impl(const iastring& type, const iastring& id) override;
    iastring getAccountType_impl(long index) override;
    iastring getId_impl(long index) override;
    iastring getName_impl(long index) override;
    iastring getDomain_impl(long index) override;
    iastring getDescription_impl(long index) override;
    iastring isRoot_impl(long index, const iastring& domain) override;
    iastring cancelMembership_impl(long index, long groupIndex) override;
    iastring setMembership_impl(long index, long groupIndex) override;
    iastring isMember_impl(long index, const iastring& group) override;
    iastring remove_impl(long index) override;
    iastring rename_impl(long index, const iastring& name) override;
    iastring setDescription_impl(long index, const iastring& description) override;
    iastring getMembership_impl(long index) override;
    iastring accountIterIsDone_impl(long index) override;
    iastring accountIterGet_impl(long index) override;
    iastring accountIterNext_impl(long index) override;
    iastring getHomeDirectory_impl(long index) override;
    iastring getLoginShell_impl(long index) override;
    iastring getPrimaryGroup_impl(long index) override;
    iastring hasPassword_impl(long index) override;
    iastring checkPassword_impl(long index, const iastring& password) override;
    iastring removeWithoutHome_impl(long index) override;
    iastring setLoginShell_impl(long index, const iastring& shell) override;
    iastring setPassword_impl(long index, const iastring& password) override;
    iastring setPrimaryGroup_impl(long index, long groupIndex) override;
    iastring createUser_impl(const iastring& name, const iastring& id, const iastring& comment, const iastring& home,
                             const iastring& shell, const iastring& password, const iastringlist& groups) override;
    iastring createGroup_impl(const iastring& name, const iastring& id) override;
    iastring addMember_impl(long index, long accountIndex) override;
    iastring removeMember_impl(long index, long accountIndex) override;
    iastring getMembers_impl(long index) override;
    iastring getMinPasswordLength_impl(const iastring& domain) override;

private:
    ISyAccountService& accounts() { return getSyslibFactory().getAccountService(); }
    ISyUser& user(long index) const { return m_accounts.as<ISyUser>(std::size_t(index), "user"); }
    ISyGroup& group(long index) const { return m_accounts.as<ISyGroup>(std::size_t(index), "group"); }

    CHandleTable<ISyAccount> m_accounts{"account"};
    CHandleTable<ISyIterator<CIaRef<ISyAccount>>> m_iterators{"account iterator"};
};
