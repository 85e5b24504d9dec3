// CIaOsAccounts: creates, changes, removes, reads back and checks the users and groups of
// tOS_ACCOUNTS, and answers the id of a named account.
#pragma once

#include "host/sy/account.h"
#include "osmod/iaxxcaccou.h"
#include "osmod/tableengine.h"

class CIaOsAccounts : public CTableClass<CIaOsAccountsConnect, EIaOsAccounts> {
public:
    CIaOsAccounts();

protected:
    iastring getId_impl(const args_t& args) override;
    iastring getExistingId_impl(const args_t& args) override;

    void mapDefaults(args_t& map) override;
    CRowOutcome runRow(IKdbClientRow& row, const iastring& opmode) override;
    iastring doRow(args_t& map) override;
    iastring checkMap(const args_t& map) override;
    CPlan planRow(IKdbClientRow& row, args_t& map) override;
    static iastring newAccountPlan(const args_t& map);

private:
    enum eJudged { SKIP, NOTHING_TO_REMOVE, READY };
    eJudged judgeRow(args_t& map);
    // What CHANGE would set; each change also made to `files` when given.
    iastringlist pendingChanges(const args_t& map, ISyAccountFilesPlan* files = nullptr);
    // The new user a CREATE row describes.
    static CSyNewUser newUserOf(const args_t& map);
    iastring idOfNamedAccount(const args_t& args);
    iastring evalAccountMap(const args_t& map);
    iastring checkAccountRow(const args_t& map);
    iastring accountMapToTable(IKdbClientRow& row, const args_t& map);
    void checkFieldTexts(const args_t& map);

    iastring createAccount(args_t& map);
    iastring removeAccount(const args_t& map);
    iastring changeAccount(const args_t& map);
    iastring checkAccount(args_t& map);

    iastring setAccountMembership(const args_t& map);
    iastring setPrimaryGroup(const args_t& map);
    iastring setUserHome(const args_t& map);
    iastring setUserShell(const args_t& map);
    iastring setUserPassword(const args_t& map);
    iastring setDescription(const args_t& map);

    iastring checkAccountMembership(args_t& map);
    iastring checkPrimaryGroup(args_t& map);
    iastring checkDescription(args_t& map);
    iastring checkUserHome(args_t& map);
    iastring checkUserShell(args_t& map);
    iastring checkUserPassword(args_t& map);

    ISyAccountService& accounts();
    // The row's account: by its name, or by its id when the row names none. Null when
    // there is none; a library failure fails the row.
    CIaRef<ISyAccount> findRowAccount(const args_t& map);
    CIaRef<ISyAccount> rowAccount(const args_t& map);
    CIaRef<ISyUser> rowUser(const args_t& map);
    // Runs one library step of a setter or checker: osmod.accounts.<part>Succeeded, or the
    // library's reason logged, <part>Failed reported and the row failed.
    template <class F>
    iastring libraryStep(const args_t& map, const iastring& part, F step);
    template <class F>
    iastring checkText(args_t& map, const iastring& part, const iastring& key, const iastring& subject, F nameAndActual);
    // GETINFO fills KEY when it asks for it; CHECKIF / CHECKIFNOT compare and log.
    iastring compareOrFill(args_t& map, const iastring& key, const iastring& actual, const iastring& ifLine,
                           const iastring& ifNotLine);
    [[noreturn]] void precondition(const char16_t* key, const args_t& map, int line);
    [[noreturn]] void notValid(const args_t& map, const iastring& shown, const iastring& field, const iastring& valid);
    [[noreturn]] void libraryFailed(const ESyException& e, const iastring& id, const args_t& map, int line);
};
