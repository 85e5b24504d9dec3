// Permission strings of tOS_NODES turned into ACLs: "(account,USER|GROUP,+|-|=rights)…".
#include "host/sy/account.h"
#include "osmod/iaxxbnodes.h"
#include "osmod/permissionstring.h"

// Starts from a clone of `start` when one is given, or else from a new ACL, so the node's own ACL
// object is not edited in place. Only a permission-string parse error becomes fail(); other
// exceptions pass out to the caller.
CIaRef<ISyACL> CIaOsNodes::permissionToACL(const ISyACL* start, const iastring& permission) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    CIaRef<ISyACL> acl = start ? start->clone() : fs().newACL();
    try {
        CPermission(getSyslibFactory(), book, permission).applyTo(*acl);
    } catch (const EPermissionString&) {
        fail();
    }
    return acl;
}

iastring CIaOsNodes::changePermissionANode(const node& n) {
    KTRACE(logBook());
    const iastringlist params{n[NODENAME], n[NODETYPE], n[NODEPERMISSION]};
    try {
        CIaRef<ISyNode> object = fs().getNode(*path(n[NODENAME]));
        // SETPERMISSION replaces the ACL; every other mode edits the node's current one.
        CIaRef<ISyACL> current;
        // For SETPERMISSION `current` stays empty, so permissionToACL builds the rights on a new
        // ACL instead of the node's present one.
        if (n.mode != OM_SETPERMISSION) current = object->getACL();
        CIaRef<ISyACL> acl = permissionToACL(current.get(), n[NODEPERMISSION]);
        // Recursive nodes pass the ACL on to both files and directories below; all others set it
        // on the node alone.
        object->setACL(*acl, n.is(RECURSIVE, YES) ? INHERITFILES | INHERITDIRECTORIES : INHERITNONE);
    } catch (const ESyException& e) {
        libraryFailed(&e, u"osmod.nodes.changePermissionANodeFailed", params, __LINE__);
    }
    message(u"osmod.nodes.changePermissionANodeSucceeded", KIND_INFO, params, __LINE__);
    return u"true";
}
