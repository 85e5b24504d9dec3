// CIaOsNodes: creates, copies, moves, versions, removes, checks and sets permissions on the
// file-system nodes of tOS_NODES, and checks the free space the table needs.
#pragma once

#include <array>
#include <functional>

#include "host/sy/filesystem.h"
#include "osmod/iaxxcnodes.h"
#include "osmod/tableengine.h"

class CIaOsNodes : public CTableClass<CIaOsNodesConnect, EIaOsNodes> {
public:
    CIaOsNodes();


    // Operation modes, numbered from 1; 0 is unrecognised.
    enum eOpMode {
        OM_NONE = 0, OM_CREATE, OM_MOVE, OM_SETPERMISSION, OM_CHANGEPERMISSION, OM_SAVEVERSION, OM_REVERTVERSION,
        OM_COPY, OM_REMOVE, OM_GETINFO, OM_CHECKIF, OM_CHECKIFNOT, OM_CHECKFREESPACE, OM_CHECKTABLE
    };
    enum eTri { UNSET, NO, YES };
    // The string columns of a row, in record order.
    enum eField {
        NODENAME, NODETYPE, NODEPATTERN, NODEPERMISSION, NODETARGET, NODEVERSION, NODEMOUNTPOINT, NODEMOUNTPOINTTYPE,
        NODEMOUNTPOINTFREESPACE, NODEMOUNTPOINTUSEDSPACE, NODESIZE, NODECREATIONTIME, NODEMODIFICATIONTIME,
        NODEACCESSTIME, FIELD_COUNT
    };
    enum eFlag { CONDITION, CASEINSENSITIVE, MOVEBYCHANCE, COPYBYCHANCE, FOLLOWLINKS, NOTONNFS, RECURSIVE, COPYIFNEWER, FLAG_COUNT };

    // One row of tOS_NODES. Copies serve pattern children and the permission step.
    struct node {
        // `fields`: the row's layout, which names each field's column.
        node(CModuleLogBook& book, IKdbClientRow& row, const CRowLayout& fields);
        std::array<iastring, FIELD_COUNT> field;
        eOpMode mode = OM_NONE;
        std::array<eTri, FLAG_COUNT> flag{};
        CModuleLogBook* book;
        iastring rowMode;  // the row's own OPMODE text, upper-cased
        // One look at NODENAME, kept for the row while the name stays and nothing changed
        // it: whether a node is there, its type, its object (when the look made one), and
        // whether the row's CREATE made it by that very call.
        struct look {
            iastring name;
            bool valid = false, present = false, made = false;
            eNodeType type = NT_UNKNOWN;
            CIaRef<ISyNode> object;
        };
        mutable look seen;

        iastring& operator[](eField f) { return field[f]; }
        const iastring& operator[](eField f) const { return field[f]; }
        bool is(eFlag f, eTri v) const { return flag[f] == v; }
        args_t nodeMap() const;
        iastring desc() const;
    };
    using Operation = iastring (CIaOsNodes::*)(const node&);

protected:
    iastring evalMap_impl(const args_t& args) override;
    iastring isValidMap_impl(const args_t& args) override;
    iastring getType_impl(const args_t& args) override;

    iastring doRow(args_t& map) override;
    bool checkRowField(const iastring& key, const iastring& value) override;
    iastring runWholeTable(IKdbClientTable& table) override;
    CRowOutcome runRow(IKdbClientRow& row, const iastring& opmode) override;
    CPlan planRow(IKdbClientRow& row, args_t& map) override;

    // The ACL a permission string makes, from `start` (null: an empty ACL). An entry that
    // does not parse or cannot be applied fails the row after its log line.
    virtual CIaRef<ISyACL> permissionToACL(const ISyACL* start, const iastring& permission);

private:
    node readNode(IKdbClientRow& row, const iastring& opmode);
    iastring doANode(node& n);
    bool prepareANode(node& n, bool mayCreate = false);
    void quickCreate(node& n);
    static iastring permissionPlan(const node& n);
    CPlan copyPlan(const node& n);
    void requireCreatable(const node& n, eNodeType type);
    CPlan aclPlan(const node& n);
    iastring createANode(const node& n);
    iastring copyANode(const node& n);
    iastring moveANode(const node& n);
    iastring removeANode(const node& n);
    iastring changePermissionANode(const node& n);
    iastring saveVersionANode(const node& n);
    iastring revertVersionANode(const node& n);
    iastring getANode(node& n);
    iastring getANode_check(const node& n, ISyNode& object);
    iastring getANode_getInfo(node& n, ISyNode& object);
    // `seen`: the node already looked at, used when it is of the row's kind.
    CIaRef<ISyNode> getNodeWithType(const node& n, const CIaRef<ISyNode>& seen = {});
    iastring loopOverChildren(const node& n, Operation op);
    CIaRef<ISyDirectory> checkPatternPrerequisites(const node& n);
    // evalMap's check of one map: "true", or the failure reported and the row failed.
    iastring checkNodeMap(const args_t& map);
    args_t freespaceMap(IKdbClientTable& table);
    iastring checkTheFreespace(IKdbClientTable& table);

    // Small helpers over the file-system service.
    ISyFileSystem& fs();
    CIaRef<ISyPath> path(const iastring& text);
    bool exists(const iastring& text, eNodeType type);
    // The same through the row's one look at its NODENAME.
    const node::look& lookAt(const node& n);
    bool exists(const node& n, eNodeType type);
    // Applies NODEPERMISSION to `target` after CREATE, COPY and MOVE.
    void permissionStep(const node& n, const iastring& target);
    // Logs the library's reason, reports `id` with `params` (kind 103) and fails the row.
    [[noreturn]] void libraryFailed(const ESyException* e, const iastring& id, const iastringlist& params, int line);

    CSyCopyPlan m_copyPlan;  // what the row's copies would do, in a preview
};

// The newer-file test of COPYIFNEWER: versions from the PE version resource.
bool isNewer(CModuleLogBook& book, ISyFileSystem& fs, const iastring& source, const iastring& destination);
bool getFileVersion(CModuleLogBook& book, ISyFileSystem& fs, const iastring& path, unsigned long& major,
                    unsigned long& minor);
