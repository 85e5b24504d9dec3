// CIaRessourceManager: a ledger of resources (ports, users, groups, file-system space) that
// installation steps have claimed but not yet created, kept as rows of a key-database
// table, so that two steps do not pick the same one. "Occupied" asks the system, "reserved"
// the ledger, "free" both.
#pragma once

#include <functional>
#include <set>
#include <utility>

#include "host/sy/filesystem.h"
#include "osmod/iaxxcresmg.h"

class CIaRessourceManager : public CIaRessourceManagerConnect, public CModuleInterfaceHelper<CIaRessourceManager> {
public:
    enum eRessourceType { USER, GROUP, FSSPACE, PORT, UNKNOWNTYPE };
    enum eRessourceStatus { RESERVED, OCCUPIED, UNKNOWNSTATUS };
    enum eOnConflict { MOVE, MYIGNORE, MYERROR };

    // A resource as the named arguments describe it.
    struct CRessources {
        eRessourceType type = UNKNOWNTYPE;
        iastring id, name, attributes, key;
        eRessourceStatus status = RESERVED;  // read and converted; nothing depends on it
        eOnConflict onConflict = MYERROR;
        bool condition = true;
        iastring separator = u",";
        iastring tableName = u"tRessourceManager";
        iastring tableWhere;
        iastring context;  // the method, for reports
    };

protected:
    iastring reserve_impl(const args_t& args) override;
    iastring unreserve_impl(const args_t& args) override;
    iastring reset_impl(const args_t& args) override;
    iastring isReserved_impl(const args_t& args) override;
    iastring isFree_impl(const args_t& args) override;
    iastring isOccupied_impl(const args_t& args) override;
    iastring countReservedAttribute_impl(const args_t& args) override;

private:
    template <class F>
    iastring run(const args_t& args, const char16_t* method, F op);
    CRessources initialize(const args_t& args, const iastring& context);
    void validate(const CRessources& r);

    iastring reserve(const CRessources& r);
    iastring reserveMoved(const CRessources& r);
    iastring insert(const CRessources& r);
    iastring unreserve(const CRessources& r);
    iastring reset(const CRessources& r);
    bool isReserved(const CRessources& r);
    iastring isOccupied(const CRessources& r);
    iastring isFree(const CRessources& r);
    bool isSpaceOccupied(const CRessources& r);
    // Sum of the attribute over the rows; `keep` picks the rows (by RessourceName) that count.
    double attributeSum(IKdbClientTable& rows, const CRessources& r, const iastring& attribute,
                        const std::function<bool(const iastring& name)>& keep);

    // The ledger: the default one is made on first use, a named one must be there.
    CIaRef<IKdbClientTable> ledger(const CRessources& r);
    // The ledger's rows of the resource's type and key, narrowed by TableWhere and by the
    // columns' values in `tests`.
    CIaRef<IKdbClientTable> select(const CRessources& r, const args_t& tests);
    // The mount point that holds the path, or its nearest existing parent.
    iastring mountPointOf(const iastring& path, bool report);
    CIaRef<ISyPath> existingPath(const iastring& path, bool report);

    void requireKnownType(const CRessources& r);
    [[noreturn]] void fail(const char16_t* id, const iastringlist& params, int line);
    [[noreturn]] void failText(const iastring& first, const iastring& second, int line);
    // A line written to the log when CIARESSOURCEMANAGER_TRACE is set, else a trace line.
    void note(const iastring& text, int line);
    bool noting();
    ISyFileSystem& fs() { return getSyslibFactory().getFileSystem(); }

    // A preview: what a change would do to the ledger; a ledger not made yet is empty.
    static iastring planTarget(const CRessources& r);
    bool noLedger(const CRessources& r);
    void ledgerTransaction(const std::function<void()>& work);
    iastringlist m_planned;

    CIaRef<IKdbClientTable> m_ledger;  // of the running call
    std::set<std::pair<const IKdbClient*, iastring>> m_indexed;
};
