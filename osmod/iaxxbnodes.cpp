/*
 * Runs the rows of the `tOS_NODES` table against the file system. Each row is read into a node
 * record holding its text fields, its tri-state flags and its mode. `prepareANode` applies the
 * checks every mode shares (skip condition, link following, the NFS skip, required fields), and
 * `doANode` then dispatches to one operation per mode. A row with a pattern fans out over the
 * matching children of a directory. `planRow` judges a row the way a run would, without changing
 * anything, reusing the same checks and letting `copyANode` count into `m_copyPlan`. A node record
 * caches one look at its path in `seen`, so later existence checks reuse it until the name changes
 * or a create or remove invalidates it.
 */
#include "osmod/iaxxbnodes.h"

#include <algorithm>

#include "host/gui.h"

namespace {

// The mode list shown to users in "not valid" messages.
const iastring kModeList =
    u" CREATE | MOVE | SETPERMISSION | CHANGEPERMISSION | SAVEVERSION | REVERTVERSION | COPY | REMOVE | GETINFO | CHECKIF | "
    u"CHECKIFNOT ";
// Indexed by `eOpMode`. Entry 0 is empty for `OM_NONE`, so `modeName(OM_NONE)` is empty and
// `modeOf` starts its search at 1.
constexpr std::u16string_view kModeNames[] = {u"",       u"CREATE",  u"MOVE",    u"SETPERMISSION", u"CHANGEPERMISSION",
                                      u"SAVEVERSION", u"REVERTVERSION", u"COPY", u"REMOVE", u"GETINFO",
                                      u"CHECKIF", u"CHECKIFNOT", u"CHECKFREESPACE", u"CHECKTABLE"};
// Indexed by the field enum; the start-up check below requires each entry to match its column in
// `kColumns`.
const char16_t* const kFieldNames[] = {u"NODENAME",       u"NODETYPE",         u"NODEPATTERN",
                                       u"NODEPERMISSION", u"NODETARGET",       u"NODEVERSION",
                                       u"NODEMOUNTPOINT", u"NODEMOUNTPOINTTYPE", u"NODEMOUNTPOINTFREESPACE",
                                       u"NODEMOUNTPOINTUSEDSPACE", u"NODESIZE", u"NODECREATIONTIME",
                                       u"NODEMODIFICATIONTIME", u"NODEACCESSTIME"};
// Indexed by the flag enum. These follow the field columns in `kColumns`.
const char16_t* const kFlagNames[] = {u"CONDITION",  u"CASEINSENSITIVE", u"MOVEBYCHANCE", u"COPYBYCHANCE",
                                      u"FOLLOWLINKS", u"NOTONNFS",        u"RECURSIVE",    u"COPYIFNEWER"};
// `typeOf` skips entry 0, so the text NODE reads as `NT_UNKNOWN`, and `typeName` falls back to
// entry 0 for anything out of range.
constexpr std::u16string_view kTypeNames[] = {u"NODE", u"DIRECTORY", u"FILE", u"LINK", u"CHARACTER", u"BLOCK", u"FIFO", u"SOCKET"};
// `isNeeded` also accepts the fully upper-cased spelling.
const iastring kNeeded = u"value(NEEDED)";

// Every field column takes a GETINFO answer where it holds value(NEEDED); the flags never.
constexpr auto N = CColumn::NEEDED;
// The mount-point type column is marked UPPER, and the node constructor upper-cases that field to
// match.
const CColumns kColumns{{{u"NodeName", CColumn::TEXT, N},
                         {u"NodeType", CColumn::TEXT, N},
                         {u"NodePattern", CColumn::TEXT, N},
                         {u"NodePermission", CColumn::TEXT, N},
                         {u"NodeTarget", CColumn::TEXT, N},
                         {u"NodeVersion", CColumn::TEXT, N},
                         {u"NodeMountPoint", CColumn::TEXT, N},
                         {u"NodeMountPointType", CColumn::UPPER, N},
                         {u"NodeMountPointFreeSpace", CColumn::TEXT, N},
                         {u"NodeMountPointUsedSpace", CColumn::TEXT, N},
                         {u"NodeSize", CColumn::TEXT, N},
                         {u"NodeCreationTime", CColumn::TEXT, N},
                         {u"NodeModificationTime", CColumn::TEXT, N},
                         {u"NodeAccessTime", CColumn::TEXT, N},
                         {u"Condition"},
                         {u"CaseInsensitive"},
                         {u"MoveByChance"},
                         {u"CopyByChance"},
                         {u"FollowLinks"},
                         {u"NotOnNFS"},
                         {u"Recursive"},
                         {u"CopyIfNewer"},
                         {u"OpMode"}},
                        true};
// CHECKFREESPACE is the whole-table mode: `runWholeTable` handles it, while a single row with that
// mode does nothing.
const CRunPolicy kPolicy{.logArguments = true,
                         .rebootSticks = true,
                         .closeEachRow = true,
                         .summaryShowsTable = true,
                         .wholeTableMode = u"CHECKFREESPACE",
                         .wholeTableBreaksAtEnd = true};
// Names the table (`tOS_NODES`) and the run word NODESDO. `readNode` treats NODESDO as "use each
// row's own mode".
const CTableTraits kTraits{u"tOS_NODES", u"nodes", u"NODESDO", u"iaxxbnodes", kColumns, kPolicy};

// The node record finds a field by its column's place in kColumns.
[[maybe_unused]] const bool kColumnsInOrder = [] {
    // `kColumns` lists 23 columns, so the field and flag counts must sum to 22, with OPMODE last.
    const auto& all = kColumns.all();
    bool ordered = all.size() == std::size_t(CIaOsNodes::FIELD_COUNT) + CIaOsNodes::FLAG_COUNT + 1 && all.back().mapKey() == u"OPMODE";
    // `mapKey` is compared to the upper-case names, so NodeName must map to NODENAME.
    for (int f = 0; ordered && f < CIaOsNodes::FIELD_COUNT; ++f) ordered = all[f].mapKey() == kFieldNames[f];
    for (int f = 0; ordered && f < CIaOsNodes::FLAG_COUNT; ++f) ordered = all[CIaOsNodes::FIELD_COUNT + f].mapKey() == kFlagNames[f];
    // Runs at static initialisation, so a table out of order stops the module before any row is
    // read.
    if (!ordered) throw std::logic_error("tOS_NODES columns out of the order of the node record");
    return ordered;
}();

// The caller must upper-case the text first. For example, "checkif" matches nothing here, while
// "CHECKIF" gives `OM_CHECKIF`.
CIaOsNodes::eOpMode modeOf(std::u16string_view upper) {
    // The length test is a cheap rejection before the full comparison.
    for (int m = 1; m <= CIaOsNodes::OM_CHECKTABLE; ++m)
        if (upper.size() == kModeNames[m].size() && upper == kModeNames[m]) return CIaOsNodes::eOpMode(m);
    return CIaOsNodes::OM_NONE;
}

iastring modeName(CIaOsNodes::eOpMode m) { return iastring(kModeNames[m]); }

// Case-sensitive, and the node record keeps `NODETYPE` as written. So "file" gives `NT_UNKNOWN`,
// while `checkRowField` upper-cases before judging the same text.
eNodeType typeOf(const iastring& text) {
    for (int t = 1; t <= NT_SOCKET; ++t)
        if (text == kTypeNames[t]) return eNodeType(t);
    return NT_UNKNOWN;
}

// An out-of-range value reads as NODE rather than indexing past the table.
iastring typeName(eNodeType t) { return iastring(t >= NT_UNKNOWN && t <= NT_SOCKET ? kTypeNames[t] : kTypeNames[0]); }

CIaOsNodes::eTri triOf(const iastring& text) {
    // Nearly every flag is empty or one of four short words: no upper-cased copy.
    if (text.empty() || text.size() > 5) return CIaOsNodes::UNSET;
    // At most five characters are copied, which the length test above guarantees.
    char16_t u[5];
    // Only ASCII a-z is upper-cased: "True" becomes "TRUE", giving YES, while "maybe" gives UNSET.
    for (std::size_t i = 0; i < text.size(); ++i) u[i] = text[i] >= u'a' && text[i] <= u'z' ? char16_t(text[i] - 0x20) : text[i];
    const std::u16string_view v(u, text.size());
    if (v == u"YES" || v == u"TRUE") return CIaOsNodes::YES;
    if (v == u"NO" || v == u"FALSE") return CIaOsNodes::NO;
    return CIaOsNodes::UNSET;
}

iastring mountTypeName(unsigned type) {
    // Any type other than network or CD-ROM is reported as LOCAL.
    if (type == FSMount::FST_NETWORK) return u"NETWORK";
    if (type == FSMount::FST_CDROM) return u"CDROM";
    return u"LOCAL";
}

bool isNeeded(const iastring& cell) { return cell == kNeeded || cell == u"VALUE(NEEDED)"; }

}  // namespace

// ---- the node record ---------------------------------------------------------------------

CIaOsNodes::node::node(CModuleLogBook& b, IKdbClientRow& row, const CRowLayout& fields) : book(&b) {
    // Set once any cell of the row is non-empty.
    bool filled = false;
    iastring rawMode;
    // The base of the column table, so a column pointer minus this gives the column's index.
    const CColumn* const first = kColumns.all().data();
    for (std::size_t i = 0; i < fields.columns.size(); ++i) {
        // A null entry is a row column that `kColumns` does not know; it is skipped.
        if (!fields.columns[i]) continue;
        // The column table lists the fields, then the flags, then OpMode, in the enums' order.
        const std::size_t c = std::size_t(fields.columns[i] - first);
        const iastring& v = row.fieldValue(i);
        if (c < FIELD_COUNT) {
            // Only the mount-point type is upper-cased, so a check compares it against
            // `mountTypeName`'s upper-case words.
            field[c] = c == NODEMOUNTPOINTTYPE ? stringToUpper(v) : v;
        } else if (c < std::size_t(FIELD_COUNT) + FLAG_COUNT) {
            // Flags become YES, NO or UNSET; any unrecognised text counts as unset.
            flag[c - FIELD_COUNT] = triOf(v);
        } else {
            // The raw text is kept for the warning; the upper-cased copy in `rowMode` is what
            // CHECKTABLE re-checks.
            rawMode = v;
            rowMode = stringToUpper(v);
            mode = modeOf(rowMode);
        }
        filled |= !v.empty();
    }
    // A row with every cell empty gets `CONDITION` NO. `readNode` then does not reject its missing
    // mode, and `prepareANode` skips it.
    if (!filled) {
        b.log(u"Empty row: " + desc(), __LINE__);
        flag[CONDITION] = NO;
    }
    // An empty type means any type.
    if (field[NODETYPE].empty()) field[NODETYPE] = u"NODE";
    // This only warns, and only when a mode text was given but is unknown. Whether the row fails
    // is decided in `readNode`.
    if (mode == OM_NONE && !rawMode.empty()) {
        b.setParameters({desc(), rawMode, u"OPMODE", kModeList});
        b.message(u"osmod.entryParameterNotValid", KIND_WARNING, __LINE__);
    }
}

args_t CIaOsNodes::node::nodeMap() const {
    args_t map;
    // Every field is written, even an empty one; an unset flag is written as empty text.
    for (int f = 0; f < FIELD_COUNT; ++f) map[kFieldNames[f]] = field[f];
    map[u"OPMODE"] = modeName(mode);
    for (int f = 0; f < FLAG_COUNT; ++f) map[kFlagNames[f]] = flag[f] == YES ? u"YES" : flag[f] == NO ? u"NO" : u"";
    return map;
}

// The map text of nodeMap(), written without building the map: it goes into every log
// line of a row.
iastring CIaOsNodes::node::desc() const {
    enum Kind { FIELD, MODE, FLAG };
    struct Key {
        iastring name;
        Kind kind;
        int index;
    };
    // Built once: all keys sorted by name, so the text lists them in name order whatever the
    // enums' order.
    static const std::vector<Key> order = [] {
        std::vector<Key> keys;
        for (int f = 0; f < FIELD_COUNT; ++f) keys.push_back({kFieldNames[f], FIELD, f});
        keys.push_back({u"OPMODE", MODE, 0});
        for (int f = 0; f < FLAG_COUNT; ++f) keys.push_back({kFlagNames[f], FLAG, f});
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.name < b.name; });
        return keys;
    }();
    iastring out;
    out.reserve(256);
    for (const Key& k : order) {
        // For example, a CREATE row for file /tmp/a yields "NODENAME=/tmp/a NODETYPE=FILE
        // OPMODE=CREATE ", since empty values are skipped and each pair ends in a space.
        const std::u16string_view v = k.kind == FIELD  ? std::u16string_view(field[k.index])
                                      : k.kind == MODE ? std::u16string_view(kModeNames[mode])
                                                       : flag[k.index] == YES ? u"YES" : flag[k.index] == NO ? u"NO" : u"";
        if (v.empty()) continue;
        out += k.name;
        out += u'=';
        out += v;
        out += u' ';
    }
    return out;
}

// ---- script methods --------------------------------------------------------------------

CIaOsNodes::CIaOsNodes() : CTableClass(kTraits) {}

iastring CIaOsNodes::evalMap_impl(const args_t& args) {
    // A disabled module answers with empty text and checks nothing.
    if (!enabled()) return u"";
    return checkNodeMap(args);
}

// A map that fails is reported and closes the transaction as failed; only a map that
// passes ends it as done.
iastring CIaOsNodes::checkNodeMap(const args_t& map) {
    // `checkMap` answers with text; only the exact text "false" counts as a failure here.
    if (checkMap(map) == u"false") {
        message(u"osmod.nodes.failed", KIND_ERROR, {row_to_iastring(map), u"CHECKMAP"}, __LINE__);
        transactions().closeTransaction(1);
        fail();
    }
    transactions().closeTransaction(0);
    return u"true";
}

iastring CIaOsNodes::isValidMap_impl(const args_t& args) {
    if (!enabled()) return u"";
    return checkMap(args);
}

iastring CIaOsNodes::getType_impl(const args_t& args) {
    if (!enabled()) return u"";
    // The key is matched exactly as "NodeName"; a map without it answers with empty text.
    auto it = args.find(u"NodeName");
    if (it == args.end()) return u"";
    try {
        // `NT_UNKNOWN` accepts a node of any type.
        if (!exists(it->second, NT_UNKNOWN)) return u"";
        return typeName(fs().getNode(*path(it->second))->getType());
    } catch (const ESyException&) {
        return u"";  // gone meanwhile
    }
}

// ---- the table run ---------------------------------------------------------------------

// Rows are read into node records by runRow; a bare map is only ever checked.
iastring CIaOsNodes::doRow(args_t& map) { return checkMap(map); }

// Runs for the policy's whole-table mode, CHECKFREESPACE.
iastring CIaOsNodes::runWholeTable(IKdbClientTable& table) { return checkTheFreespace(table); }

CTableRun::CRowOutcome CIaOsNodes::runRow(IKdbClientRow& row, const iastring& opmode) {
    CModuleLogBook& book = logBook();
    KTRACE_SECTION_HERE(book);
    node n = readNode(row, opmode);
    // The row's result text, with the failure flag cleared until a write-back fails.
    CRowOutcome out{doANode(n), false};
    // GETINFO writes the record, now holding the answers, back into the row. A failed write marks
    // the row failed, but the transaction is closed either way.
    if (n.mode == OM_GETINFO) {
        if (writeBackRow(row, n.nodeMap()) == u"false") out.failed = true;
        transactions().closeTransaction(0);
    }
    return out;
}

// Field rules of evalMap, isValidMap and CHECKTABLE.
bool CIaOsNodes::checkRowField(const iastring& key, const iastring& value) {
    // Keys are matched in upper case, and so are the enumerated values. Paths are judged as given,
    // since case may matter in a path.
    const iastring k = stringToUpper(key), v = stringToUpper(value);
    if (k == u"NODENAME") return fs().isValidPath(value);
    // The target is optional: only a given one must be a path.
    if (k == u"NODETARGET") return value.empty() || fs().isValidPath(value);
    if (k == u"NODETYPE") return v == u"LINK" || v == u"FILE" || v == u"DIRECTORY" || v == u"NODE";
    // Only these four flags are judged; any other flag column accepts any text.
    if (k == u"CONDITION" || k == u"FOLLOWLINKS" || k == u"RECURSIVE" || k == u"NOTONNFS")
        return value.empty() || v == u"YES" || v == u"TRUE" || v == u"NO" || v == u"FALSE";
    if (k == u"OPMODE") {
        eOpMode m = modeOf(v);
        // An empty or unknown mode is rejected, and so is CHECKTABLE, which cannot check a row
        // that itself asks for a table check. For example, "checkif" passes.
        if (m != OM_NONE && m != OM_CHECKTABLE) return true;
        logBook().log(u"Check of field " + key + u"=" + value + u" failed.", __LINE__);
        return false;
    }
    return true;
}

CIaOsNodes::node CIaOsNodes::readNode(IKdbClientRow& row, const iastring& opmode) {
    CModuleLogBook& book = logBook();
    node n(book, row, layout(row));
    book.log(u"Processing Nodemap " + n.desc(), __LINE__);
    // NODESDO keeps each row's own mode; any other run word overrides every row's mode.
    if (opmode != u"NODESDO") n.mode = modeOf(stringToUpper(opmode));
    // A skipped row is skipped before anything else is judged, its mode too.
    if (n.mode == OM_NONE && !n.is(CONDITION, NO)) {
        message(u"osmod.entryParameterNotValid", KIND_ERROR, {n.desc(), u"", u"OPMODE", kModeList}, __LINE__);
        fail();
    }
    return n;
}

// ---- preview -----------------------------------------------------------------------------

// The row judged as a run judges it; what it would change named, nothing changed.
CPlan CIaOsNodes::planRow(IKdbClientRow& row, args_t& map) {
    // A mode forced through the map overrides the row's own, as a run word would.
    const iastring forced = value(map, u"OPMODE");
    node n = readNode(row, forced.empty() ? iastring(u"NODESDO") : forced);
    const iastring mode = modeName(n.mode), name = n[NODENAME];
    // Called without `mayCreate`, so a preview never makes a node. It still follows links and
    // applies the NFS skip.
    if (!prepareANode(n)) return plan(CPlan::IN_SYNC, mode, name, u"nothing to do");
    const eNodeType type = typeOf(n[NODETYPE]);
    switch (n.mode) {
        case OM_CREATE:
            if (exists(n[NODENAME], type)) {
                if (n[NODEPERMISSION].empty()) return plan(CPlan::IN_SYNC, mode, n[NODENAME], u"exists");
                // The run still adds the permission to the node's ACL.
                node c = n;
                c.mode = OM_CHANGEPERMISSION;
                // Matches `permissionStep`, which sets a created node's permission on the node
                // alone.
                c.flag[RECURSIVE] = NO;
                CPlan p = aclPlan(c);
                p.action = mode;
                p.details = u"exists, " + p.details;
                return p;
            }
            requireCreatable(n, type);
            return plan(CPlan::CHANGE, mode, n[NODENAME],
                        type == NT_LINK ? u"would create a link to " + n[NODETARGET]
                                        : u"would create the " + stringToLower(n[NODETYPE]) + permissionPlan(n));
        case OM_REMOVE:
            // The pattern is not expanded in a preview; the plan names only the pattern.
            if (!n[NODEPATTERN].empty()) return plan(CPlan::CHANGE, mode, n[NODENAME], u"would remove what matches " + n[NODEPATTERN]);
            if (!exists(n[NODENAME], type)) return plan(CPlan::IN_SYNC, mode, n[NODENAME], u"does not exist");
            return plan(CPlan::CHANGE, mode, n[NODENAME], u"would remove it");
        case OM_COPY: return copyPlan(n);
        case OM_MOVE:
            // For example, a MOVE row reads "would move it to /new" followed by the permission
            // clause.
            return plan(CPlan::CHANGE, mode, n[NODENAME],
                        u"would " + stringToLower(mode) + u" it to " + n[NODETARGET] + permissionPlan(n));
        case OM_SETPERMISSION:
        case OM_CHANGEPERMISSION: return aclPlan(n);
        case OM_SAVEVERSION:
        case OM_REVERTVERSION:
            // Matches `saveVersionANode`, which creates a missing node before saving. A
            // REVERTVERSION of a missing node still plans the revert.
            if (!exists(n[NODENAME], NT_UNKNOWN) && n.mode == OM_SAVEVERSION) {
                // The run makes the node first, as CREATE would.
                requireCreatable(n, type);
                return plan(CPlan::CHANGE, mode, n[NODENAME], u"would create the " + stringToLower(n[NODETYPE]) + u" and save its first version");
            }
            return plan(CPlan::CHANGE, mode, n[NODENAME],
                        n.mode == OM_SAVEVERSION ? u"would save a new version" : u"would go back to a saved version");
        // A preview does not write the answers back to the row.
        case OM_GETINFO: return plan(CPlan::IN_SYNC, mode, n[NODENAME], u"reads the node; nothing is written back in a preview");
        case OM_CHECKIF:
        case OM_CHECKIFNOT:
            // A check that fails fails the preview row, as it would fail the run.
            getANode(n);  // a check changes nothing: it runs
            return plan(CPlan::IN_SYNC, mode, n[NODENAME], u"checked");
        // Reached by CHECKFREESPACE and CHECKTABLE, which change no node.
        default: return plan(CPlan::IN_SYNC, mode, n[NODENAME], u"checked");
    }
}

// A CREATE of a type it cannot make fails as the run's would. What earlier rows make (a
// directory, a link's target) is not there in a preview: it is not asked for.
void CIaOsNodes::requireCreatable(const node& n, eNodeType type) {
    // Only directories, files and links can be created.
    if (type == NT_DIRECTORY || type == NT_FILE || type == NT_LINK) return;
    message(u"osmod.nodes.wrongType", KIND_ERROR, {n[NODETYPE], modeName(n.mode)}, __LINE__);
    fail();
}

// The copy judged by copyANode itself, which in a preview only counts.
CPlan CIaOsNodes::copyPlan(const node& n) {
    // Cleared so the totals cover only this row. In a preview, `copyANode` adds each copy's
    // counts, including a copy-if-newer skip counted as left alone.
    m_copyPlan = {};
    copyANode(n);
    const CSyCopyPlan& p = m_copyPlan;
    auto count = [](std::uint64_t k, const char16_t* one, const char16_t* many) {
        return long_to_iastring((long long)k) + u" " + (k == 1 ? one : many);
    };
    iastring text = count(p.create, u"file", u"files") + u" to create, " + long_to_iastring((long long)p.replace) +
                    u" to replace, " + long_to_iastring((long long)p.leave) + u" left as they are";
    // For example, 1 to create, 0 to replace and 3 left gives "1 file to create, 0 to replace, 3
    // left as they are (2048 bytes to write)".
    if (p.create || p.replace) text += u" (" + count(p.bytes, u"byte", u"bytes") + u" to write)";
    if (p.directoriesCreated) text += u", " + count(p.directoriesCreated, u"directory", u"directories") + u" to create";
    if (p.directoriesUpdated) text += u", " + count(p.directoriesUpdated, u"directory", u"directories") + u" to update";
    // A permission to set makes the row a change even when every file is already up to date.
    const bool changes = p.create || p.replace || p.directoriesCreated || p.directoriesUpdated || !n[NODEPERMISSION].empty();
    if (!changes) return plan(CPlan::IN_SYNC, u"COPY", n[NODENAME], u"up to date at " + n[NODETARGET] + u": " + text);
    return plan(CPlan::CHANGE, u"COPY", n[NODENAME], u"would copy it to " + n[NODETARGET] + u": " + text + permissionPlan(n));
}

// The ACL before and after a permission row (or a permission step), as the system stores it.
CPlan CIaOsNodes::aclPlan(const node& n) {
    const iastring mode = modeName(n.mode);
    CIaRef<ISyNode> object;
    try {
        object = fs().getNode(*path(n[NODENAME]));
    } catch (const ESyException& e) {
        // A node that cannot be fetched fails the row here, before its ACL is read.
        libraryFailed(&e, u"osmod.nodes.changePermissionANodeFailed", {n[NODENAME], n[NODETYPE], n[NODEPERMISSION]},
                      __LINE__);
    }
    CIaRef<ISyACL> before = object->getACL();
    // The system folds a named entry of the node's owner or group into theirs: so
    // does an empty ACL that knows them.
    CIaRef<ISyACL> start = before;
    // SETPERMISSION replaces the whole ACL, so it starts from an empty one; CHANGEPERMISSION edits
    // the current ACL.
    if (n.mode == OM_SETPERMISSION) {
        start = fs().newACL();
        start->setOwner(before->getOwner());
        start->setGroup(before->getGroup());
    }
    // The same conversion the run applies, so the plan shows the ACL the run would store.
    CIaRef<ISyACL> after = permissionToACL(start.get(), n[NODEPERMISSION]);
    // Both ACLs are rendered in the same format, so equal texts mean the entries are unchanged.
    const iastring b = before->toString(FSACL::COMPATIBLE_FILE), a = after->toString(FSACL::COMPATIBLE_FILE);
    const iastring scope = n.is(RECURSIVE, YES) ? u" (and the tree below)" : u"";
    // An "o" makes an account the owner: a change of its own, which the ACL text does not show.
    iastring owners;
    if (after->getOwner() != before->getOwner()) owners += u", owner " + before->getOwner() + u" -> " + after->getOwner();
    if (after->getGroup() != before->getGroup()) owners += u", group " + before->getGroup() + u" -> " + after->getGroup();
    // A recursive row is always a change, because entries below the node are not compared.
    if (a == b && scope.empty() && owners.empty()) return plan(CPlan::IN_SYNC, mode, n[NODENAME], u"ACL " + b);
    return plan(CPlan::CHANGE, mode, n[NODENAME], u"ACL " + b + u" -> " + a + owners + scope);
}

iastring CIaOsNodes::permissionPlan(const node& n) {
    // Appended to CREATE, MOVE and COPY plans; it is empty without a permission.
    return n[NODEPERMISSION].empty() ? iastring() : u", then set " + n[NODEPERMISSION];
}

// ---- one row ---------------------------------------------------------------------------

ISyFileSystem& CIaOsNodes::fs() { return getSyslibFactory().getFileSystem(); }

CIaRef<ISyPath> CIaOsNodes::path(const iastring& text) { return fs().makePath(text); }

bool CIaOsNodes::exists(const iastring& text, eNodeType type) {
    // An invalid name answers false before `makePath` gets a chance to throw.
    if (!fs().isValidPath(text)) return false;
    return fs().exists(*path(text), type);
}

const CIaOsNodes::node::look& CIaOsNodes::lookAt(const node& n) {
    // `seen` is written through a const node, so the record declares it mutable.
    node::look& l = n.seen;
    // The cached look serves only the same name. A followed link or a child record with another
    // name forces a fresh look.
    if (l.valid && l.name == n[NODENAME]) return l;
    // Marked valid before the look, so a look that throws is cached as absent.
    l = {n[NODENAME], true};
    try {
        // An invalid name throws here: nothing to look at, as when nothing is there.
        l.object = fs().findNode(*path(n[NODENAME]));
        l.present = bool(l.object);
        if (l.present) l.type = l.object->getType();
    } catch (const ESyException&) {
        // Nothing there (or not to be looked at): as exists() answers.
    }
    return l;
}

bool CIaOsNodes::exists(const node& n, eNodeType type) {
    const node::look& l = lookAt(n);
    // `NT_UNKNOWN` accepts any type; otherwise the node's type must equal the one asked for.
    return l.present && (type == NT_UNKNOWN || l.type == type);
}

// `e` may be null when the failure is the module's own, as with a bad version number.
void CIaOsNodes::libraryFailed(const ESyException* e, const iastring& id, const iastringlist& params, int line) {
    if (e) logBook().log(e->getText(), line);
    message(id, KIND_ERROR, params, line);
    fail();
}

iastring CIaOsNodes::doANode(node& n) {
    KTRACE(logBook());
    // In a run, a CREATE of a directory or file may make its node during this preparation.
    if (!prepareANode(n, true)) return u"true";
    switch (n.mode) {
        case OM_CREATE: return createANode(n);
        case OM_MOVE: return moveANode(n);
        case OM_SETPERMISSION:
        case OM_CHANGEPERMISSION: return changePermissionANode(n);
        case OM_SAVEVERSION: return saveVersionANode(n);
        case OM_REVERTVERSION: return revertVersionANode(n);
        case OM_COPY: return copyANode(n);
        case OM_REMOVE: return removeANode(n);
        case OM_GETINFO:
        case OM_CHECKIF:
        case OM_CHECKIFNOT: return getANode(n);
        case OM_CHECKFREESPACE: return u"true";  // only the whole-table run checks space
        case OM_CHECKTABLE: {
            // The row is checked with its own mode, not with the word of the run.
            args_t map = n.nodeMap();
            map[u"OPMODE"] = n.rowMode;
            return checkNodeMap(map);
        }
        default: return u"false";
    }
}

// What every mode checks first; false: nothing to do for the row (logged). `mayCreate`: a
// run (no preview), where a CREATE row may make its node at the first look.
bool CIaOsNodes::prepareANode(node& n, bool mayCreate) {
    CModuleLogBook& book = logBook();
    // A skipped row is logged and gets none of the checks below.
    if (n.is(CONDITION, NO)) {
        book.log(u"Nothing to do for " + n.desc() + u". Condition is false.", __LINE__);
        return false;
    }
    // Runs before the link check, so that check reuses the look that the create call left in
    // `seen`.
    if (mayCreate) quickCreate(n);
    // A row about a link itself (NODETYPE LINK) works on the link, never on its target.
    if (!n.is(FOLLOWLINKS, NO) && n[NODETYPE] != u"LINK" && exists(n, NT_LINK)) {
        CIaRef<ISyLink> link = fs().getLink(*path(n[NODENAME]));
        CIaRef<ISyNode> target;
        try {
            target = link->getTarget();
        } catch (const ESyException& e) {
            book.log(e.getText(), __LINE__);
            message(u"osmod.nodes.brokenlink", KIND_ERROR, {n[NODENAME], link->getTargetText()}, __LINE__);
            // The transaction is closed as failed before the row fails.
            transactions().closeTransaction(1);
            fail();
        }
        const iastring followed = target->getFullName();
        book.log(u"Following link  " + link->getFullName() + u" -> " + followed, __LINE__);
        // The record now names the target. Its cached look no longer matches, so the next `exists`
        // looks again.
        n[NODENAME] = followed;
    }
    if (n.is(NOTONNFS, YES) && !n[NODENAME].empty()) {
        // Backslashes become slashes, so the parent walk below cuts Windows-style paths too.
        iastring p = stringSubstituteAll(n[NODENAME], u"\\", u"/");
        // A CREATE judges the parent, since the node does not exist yet. For example, /a/b gives
        // /a, and a name with no slash gives /.
        if (n.mode == OM_CREATE) {
            auto cut = p.rfind(u'/');
            p = cut == iastring::npos ? iastring() : p.substr(0, cut);
            if (p.empty()) p = u"/";
        }
        // A node still to be made lies on the file system of its nearest existing parent.
        for (auto cut = p.rfind(u'/'); !exists(p, NT_UNKNOWN) && cut != iastring::npos; cut = p.rfind(u'/'))
            p = cut == 0 ? iastring(u"/") : p.substr(0, cut);
        try {
            // Only a network mount skips the row.
            if (fs().getMount(*path(p))->getFSType() == FSMount::FST_NETWORK) {
                book.log(u"Nothing to do for " + n.desc() + u". on Nfs.", __LINE__);
                return false;
            }
        } catch (const ESyException& e) {
            book.log(u"The file system of " + p + u" is not known (" + e.getText() + u"); the row is done.", __LINE__);
        }
    }
    // Judged after link following, which can replace the name.
    if (n[NODENAME].empty()) {
        message(u"osmod.entryParameterEmpty", KIND_ERROR, {n.desc(), n[NODENAME], u"NODENAME"}, __LINE__);
        fail();
    }
    const bool linkMode = n.mode == OM_CREATE || n.mode == OM_MOVE || n.mode == OM_COPY;
    // A link cannot be created, moved or copied without a target.
    if (linkMode && n[NODETYPE] == u"LINK" && n[NODETARGET].empty()) {
        message(u"osmod.entryParameterEmpty", KIND_ERROR, {n.desc(), n[NODETARGET], u"NODETARGET"}, __LINE__);
        fail();
    }
    // Compared in upper case, as written in the row.
    if (n.mode == OM_CREATE && n[NODETYPE] != u"FILE" && n[NODETYPE] != u"DIRECTORY" && n[NODETYPE] != u"LINK") {
        message(u"osmod.entryParameterNotValid", KIND_ERROR, {n.desc(), n[NODETYPE], u"NODETYPE", u" FILE | DIRECTORY | LINK "},
                __LINE__);
        fail();
    }
    // Setting an empty permission string would strip every right from the node.
    if ((n.mode == OM_SETPERMISSION || n.mode == OM_CHANGEPERMISSION) && n[NODEPERMISSION].empty()) {
        message(u"osmod.entryParameterEmpty", KIND_ERROR, {n.desc(), n[NODEPERMISSION], u"NODEPERMISSION"}, __LINE__);
        fail();
    }
    return true;
}

// A new directory or file is made where the link check would look: the call that makes it
// is the look, and an existing node answers with EEXIST. Only where every check before the
// creation is sure to pass; on a failure the row takes the usual way, which reports it.
void CIaOsNodes::quickCreate(node& n) {
    // Only a CREATE of a directory or file without the NFS skip; in other cases the row's own
    // checks come first.
    if (n.mode != OM_CREATE || n.is(NOTONNFS, YES) || (n[NODETYPE] != u"DIRECTORY" && n[NODETYPE] != u"FILE")) return;
    eNodeType found = NT_UNKNOWN;
    try {  // an invalid name throws in path(), and the row takes the usual way
        // Returns the made node, or null with the type of the existing node in `found`.
        CIaRef<ISyNode> made = fs().createIfAbsent(*path(n[NODENAME]), typeOf(n[NODETYPE]), found);
        // Records the node as present, whether this call made it, its type and its object, keyed
        // by the name.
        n.seen = {n[NODENAME], true, true, bool(made), made ? made->getType() : found, made};
    } catch (const ESyException&) {
        // A cleared look makes the next `exists` ask the file system again.
        n.seen = {};
    }
}

iastring CIaOsNodes::createANode(const node& n) {
    KTRACE(logBook());
    const eNodeType type = typeOf(n[NODETYPE]);
    // The node was made during preparation; only the success message remains.
    if (n.seen.valid && n.seen.made && n.seen.name == n[NODENAME]) {
        n.seen.made = false;  // made once: a later create of the same row finds it there
        message(u"osmod.nodes.createANodeSucceeded", KIND_INFO, {n[NODENAME], n[NODETYPE]}, __LINE__);
    } else if (exists(n, type)) {
        message(u"osmod.nodes.nodeExists", KIND_INFO, {n[NODENAME]}, __LINE__);
    } else {
        if (type != NT_DIRECTORY && type != NT_FILE && type != NT_LINK) {
            message(u"osmod.nodes.wrongType", KIND_ERROR, {n[NODETYPE], modeName(n.mode)}, __LINE__);
            fail();
        }
        // The create changes what is at the name, so the cached look is dropped.
        n.seen = {};
        try {
            CIaRef<ISyPath> p = path(n[NODENAME]);
            if (type == NT_DIRECTORY) fs().createDirectory(*p);
            else if (type == NT_FILE) fs().createFile(*p);
            else fs().createLink(*p, *fs().getNode(*path(n[NODETARGET])));
        } catch (const ESyException& e) {
            libraryFailed(&e, u"osmod.nodes.createANodeFailed", {n[NODENAME], n[NODETYPE]}, __LINE__);
        }
        message(u"osmod.nodes.createANodeSucceeded", KIND_INFO, {n[NODENAME], n[NODETYPE]}, __LINE__);
    }
    // Runs in both branches, so an existing node still gets the row's permission, as the preview
    // plans.
    permissionStep(n, n[NODENAME]);
    return u"true";
}

void CIaOsNodes::permissionStep(const node& n, const iastring& target) {
    // Without a permission there is no step.
    if (n[NODEPERMISSION].empty()) return;
    node c = n;
    c[NODENAME] = target;
    if (n.mode != OM_CREATE) c[NODETARGET].clear();
    // A cleared pattern and RECURSIVE NO keep the change on the one node, never a loop or a tree.
    c[NODEPATTERN].clear();
    c.flag[RECURSIVE] = NO;
    changePermissionANode(c);
}

CIaRef<ISyNode> CIaOsNodes::getNodeWithType(const node& n, const CIaRef<ISyNode>& seen) {
    KTRACE(logBook());
    const eNodeType type = typeOf(n[NODETYPE]);
    // Character, block, FIFO and socket nodes, and those after them in the enum, are refused by
    // every operation using this.
    if (type >= NT_CHARACTER) {
        message(u"osmod.nodes.wrongType", KIND_ERROR, {n[NODETYPE], modeName(n.mode)}, __LINE__);
        fail();
    }
    // The node looked at already serves when it is of the row's kind; any other is asked
    // for anew, so that the failure carries the library's own text.
    if (seen && (type == NT_UNKNOWN || seen->getType() == type)) return seen;
    try {
        CIaRef<ISyPath> p = path(n[NODENAME]);
        switch (type) {
            case NT_DIRECTORY: return fs().getDirectory(*p);
            case NT_FILE: return fs().getFile(*p);
            case NT_LINK: return fs().getLink(*p);
            default: return fs().getNode(*p);
        }
    } catch (const ESyException& e) {
        libraryFailed(&e, u"osmod.nodes.getNodeWithTypeFailed", {n[NODENAME], n[NODETYPE]}, __LINE__);
    }
}

// In a preview this only counts into `m_copyPlan`; in a run it copies and may answer "reboot".
iastring CIaOsNodes::copyANode(const node& n) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    // Each matching child is copied under the target by this same method.
    if (!n[NODEPATTERN].empty()) return loopOverChildren(n, &CIaOsNodes::copyANode);
    const eNodeType type = typeOf(n[NODETYPE]);
    if (!exists(n[NODENAME], type)) {
        // The by-chance message only explains the situation; the row still fails below.
        if (n.is(COPYBYCHANCE, YES) && exists(n[NODETARGET], type))
            message(u"osmod.nodes.copyByChance", KIND_INFO, {n[NODENAME], n[NODETARGET]}, __LINE__);
        message(u"osmod.nodes.getANodeSucceededFalse", KIND_ERROR, {n[NODENAME], n[NODETYPE]}, __LINE__);
        fail();
    }
    CIaRef<ISyNode> source = getNodeWithType(n);
    const bool isDir = source->getType() == NT_DIRECTORY;
    // Where the copy lands: a file copied onto a directory goes into it.
    iastring destination = n[NODETARGET];
    // For example, file /a/f.txt copied onto the existing directory /b lands at /b/f.txt. The copy
    // call still receives NODETARGET itself.
    if (!isDir && exists(destination, NT_DIRECTORY)) destination += u"/" + source->getName();
    // A source that is not newer is counted as left alone and reported, not copied.
    if (n.is(COPYIFNEWER, YES) && source->getType() == NT_FILE &&
        !isNewer(book, fs(), source->getFullName(), destination)) {
        message(u"osmod.nodes.copyIfNewer", KIND_INFO, {n[NODENAME], destination}, __LINE__);
        ++m_copyPlan.leave;
        return u"true";
    }
    // A new directory tree is built under a hidden name and renamed into place, so a copy
    // that fails half-way leaves no half-copied target behind.
    unsigned mode = CM_MISSING | CM_EXISTING | CM_STAGED;
    // An unset RECURSIVE copies the whole tree.
    if (n.is(RECURSIVE, NO)) mode |= CM_NONRECURSIVE;
    if (n.is(COPYIFNEWER, YES)) mode |= CM_TIMESTAMP | CM_VERSION | CM_WITHREBOOT;
    // The walk runs with the same mode bits as the copy, so its counts match what the run would
    // do.
    if (previewing()) {
        // Counted by the copy's own walk; the permission step is in the row's plan.
        try {
            const CSyCopyPlan p = source->planCopy(*path(n[NODETARGET]), mode);
            m_copyPlan.create += p.create;
            m_copyPlan.replace += p.replace;
            m_copyPlan.leave += p.leave;
            m_copyPlan.bytes += p.bytes;
            m_copyPlan.directoriesCreated += p.directoriesCreated;
            m_copyPlan.directoriesUpdated += p.directoriesUpdated;
        } catch (const ESyException& e) {
            libraryFailed(&e, u"osmod.nodes.copyANodeFailed", {n[NODENAME], n[NODETYPE], n[NODETARGET]}, __LINE__);
        }
        return u"true";
    }
    bool reboot = false;
    try {
        // The copy answers whether a reboot is needed.
        reboot = source->copy(*path(n[NODETARGET]), mode, &getGui());
    } catch (const ESyException& e) {
        libraryFailed(&e, u"osmod.nodes.copyANodeFailed", {n[NODENAME], n[NODETYPE], n[NODETARGET]}, __LINE__);
    }
    message(u"osmod.nodes.copyANodeSucceeded", KIND_INFO, {n[NODENAME], n[NODETYPE], n[NODETARGET]}, __LINE__);
    // The permission goes on the node where the copy landed, not on NODETARGET.
    permissionStep(n, destination);
    return reboot ? u"reboot" : u"true";
}

iastring CIaOsNodes::moveANode(const node& n) {
    KTRACE(logBook());
    // Each matching child is moved to the target under its own name.
    if (!n[NODEPATTERN].empty()) return loopOverChildren(n, &CIaOsNodes::moveANode);
    const eNodeType type = typeOf(n[NODETYPE]);
    if (!exists(n[NODENAME], type)) {
        // As with copy-by-chance, the message explains and the row still fails.
        if (n.is(MOVEBYCHANCE, YES) && exists(n[NODETARGET], type))
            message(u"osmod.nodes.nodeAlreadyMoved", KIND_INFO, {n[NODENAME], n[NODETARGET]}, __LINE__);
        message(u"osmod.nodes.getANodeSucceededFalse", KIND_ERROR, {n[NODENAME], n[NODETYPE]}, __LINE__);
        fail();
    }
    CIaRef<ISyNode> source = getNodeWithType(n);
    try {
        source->move(*path(n[NODETARGET]));
    } catch (const ESyException& e) {
        libraryFailed(&e, u"osmod.nodes.moveANodeFailed", {n[NODENAME], n[NODETYPE], n[NODETARGET]}, __LINE__);
    }
    message(u"osmod.nodes.moveANodeSucceeded", KIND_INFO, {n[NODENAME], n[NODETYPE], n[NODETARGET]}, __LINE__);
    permissionStep(n, source->getFullName());  // the object now stands for the new place
    return u"true";
}

iastring CIaOsNodes::removeANode(const node& n) {
    KTRACE(logBook());
    if (!n[NODEPATTERN].empty()) return loopOverChildren(n, &CIaOsNodes::removeANode);
    // A node that is already gone is not an error, but the row answers "false".
    if (!exists(n, NT_UNKNOWN)) {
        message(u"osmod.nodes.nodeAlreadyRemoved", KIND_INFO, {n[NODENAME]}, __LINE__);
        return u"false";
    }
    // Reuses the object found by the look, when its type fits the row.
    CIaRef<ISyNode> object = getNodeWithType(n, n.seen.object);
    // Dropped before the removal, so a later look does not trust a node that is gone.
    n.seen = {};
    try {
        object->remove(&getGui());
    } catch (const ESyException& e) {
        libraryFailed(&e, u"osmod.nodes.removeANodeFailed", {n[NODENAME], n[NODETYPE]}, __LINE__);
    }
    message(u"osmod.nodes.removeANodeSucceeded", KIND_INFO, {n[NODENAME], n[NODETYPE]}, __LINE__);
    return u"true";
}

iastring CIaOsNodes::saveVersionANode(const node& n) {
    KTRACE(logBook());
    // A missing node is created first, permission step included.
    if (!exists(n[NODENAME], NT_UNKNOWN)) createANode(n);
    CIaRef<ISyNode> object = getNodeWithType(n);
    long version = 0;
    try {
        // Answers the number of the new version, which the row returns as text.
        version = object->saveVersion(false);
    } catch (const ESyException& e) {
        libraryFailed(&e, u"osmod.nodes.saveVersionANodeFailed", {n[NODENAME], n[NODETYPE]}, __LINE__);
    }
    const iastring v = long_to_iastring(version);
    message(u"osmod.nodes.saveVersionANodeSucceeded", KIND_INFO, {n[NODENAME], n[NODETYPE], v}, __LINE__);
    return v;
}

iastring CIaOsNodes::revertVersionANode(const node& n) {
    KTRACE(logBook());
    CIaRef<ISyNode> object = getNodeWithType(n);
    long version = 0;
    try {
        // An empty version reverts to the library's choice; its number is reported.
        if (n[NODEVERSION].empty()) {
            version = object->revertVersion();
        } else {
            const std::string text = quillon::toUtf8(stringTrim(n[NODEVERSION]));
            char* end = nullptr;
            double d = std::strtod(text.c_str(), &end);
            // This rejects empty text, trailing characters, negative values, values of 1e15 or
            // more, and NaN, since NaN fails `d >= 0`.
            if (text.empty() || *end || !(d >= 0 && d < 1e15)) {
                logBook().log(u"NODEVERSION " + n[NODEVERSION] + u" is not a version number.", __LINE__);
                libraryFailed(nullptr, u"osmod.nodes.revertVersionANodeFailed", {n[NODENAME], n[NODETYPE]}, __LINE__);
            }
            // Rounded to the nearest whole number: "3.6" gives 4, and " 7 " (trimmed) gives 7.
            version = object->revertToVersion(long(d + 0.5));
        }
    } catch (const ESyException& e) {
        libraryFailed(&e, u"osmod.nodes.revertVersionANodeFailed", {n[NODENAME], n[NODETYPE]}, __LINE__);
    }
    const iastring v = long_to_iastring(version);
    message(u"osmod.nodes.revertVersionANodeSucceeded", KIND_INFO, {n[NODENAME], n[NODETYPE], v}, __LINE__);
    return v;
}

iastring CIaOsNodes::getANode(node& n) {
    KTRACE(logBook());
    const eNodeType type = typeOf(n[NODETYPE]);
    // CHECKIFNOT tests for a node of the row's type. CHECKIF and GETINFO accept any type here, and
    // CHECKIF compares the type afterwards.
    const bool present = exists(n, n.mode == OM_CHECKIFNOT ? type : NT_UNKNOWN);
    // For example, CHECKIFNOT FILE on a directory finds no file, and the check passes.
    if (!present && n.mode == OM_CHECKIFNOT) {
        message(u"osmod.nodes.getANodeSucceededFalse", KIND_INFO, {n[NODENAME], n[NODETYPE]}, __LINE__);
        return u"true";
    }
    if (!present) {
        message(u"osmod.nodes.getANodeSucceededFalse", KIND_ERROR, {n[NODENAME], n[NODETYPE]}, __LINE__);
        fail();
    }
    CIaRef<ISyNode> object;
    iastring result = u"false";
    try {
        // The node from the cached look is reused when there is one.
        const CIaRef<ISyNode>& seen = lookAt(n).object;
        object = seen ? seen : fs().getNode(*path(n[NODENAME]));
        result = n.mode == OM_GETINFO ? getANode_getInfo(n, *object) : getANode_check(n, *object);
    } catch (const ESyException& e) {
        // A library error is only logged; the result stays "false" and the row fails below.
        logBook().log(e.getText(), __LINE__);
    }
    if (result != u"true") {
        message(u"osmod.nodes.getANodeFailed", KIND_ERROR, {n[NODENAME], n[NODETYPE]}, __LINE__);
        fail();
    }
    message(u"osmod.nodes.getANodeSucceededTrue", KIND_INFO, {n[NODENAME], n[NODETYPE]}, __LINE__);
    return u"true";
}

iastring CIaOsNodes::getANode_check(const node& n, ISyNode& object) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    const bool not_ = n.mode == OM_CHECKIFNOT;
    iastring result = u"true";
    // An empty expectation is not checked. `anyMatches` makes a value count as equal whatever it
    // is.
    auto compare = [&](const iastring& label, const iastring& expected, auto actualOf, bool anyMatches = false) {
        if (expected.empty()) return;
        const iastring actual = actualOf();
        // Values are compared as text, so an expected version "03" never equals "3".
        const bool equal = anyMatches || actual == expected;
        if (!not_ && !equal) {
            book.log(label + u" is " + actual + u" and not " + expected, __LINE__);
            result = u"false";
        } else if (not_ && equal) {
            book.log(label + u" is " + actual, __LINE__);
            result = u"false";
        }
    };
    CIaRef<ISyTimeStamps> times;
    // The timestamps are fetched at most once, and only if a time is checked.
    auto timeText = [&](ISyTimeStamps::Which w) {
        if (!times) times = object.getTimeStamps();
        return times->toText(w);
    };
    CIaRef<ISyFSMount> mount;
    // The mount is fetched at most once, and only if a mount field is checked.
    auto mountOf = [&]() -> ISyFSMount& {
        if (!mount) mount = object.getMount();
        return *mount;
    };
    // An expected type of NODE stands for any type.
    compare(u"NODETYPE", n[NODETYPE], [&] { return typeName(object.getType()); }, n[NODETYPE] == u"NODE");
    compare(u"CREATIONTIME", n[NODECREATIONTIME], [&] { return timeText(ISyTimeStamps::CREATION); });
    compare(u"MODIFICATIONTIME", n[NODEMODIFICATIONTIME], [&] { return timeText(ISyTimeStamps::MODIFICATION); });
    compare(u"ACCESSTIME", n[NODEACCESSTIME], [&] { return timeText(ISyTimeStamps::ACCESS); });
    compare(u"NODEVERSION", n[NODEVERSION], [&] { return long_to_iastring(object.getVersion()); });
    compare(u"NODEMOUNTPOINT", n[NODEMOUNTPOINT], [&] { return mountOf().getMountPoint()->toString(); });
    compare(u"NODEMOUNTPOINTTYPE", n[NODEMOUNTPOINTTYPE], [&] { return mountTypeName(mountOf().getFSType()); });
    const std::pair<eField, const char16_t*> spaces[] = {{NODEMOUNTPOINTFREESPACE, u"NodeMountpointFreespace"},
                                                         {NODEMOUNTPOINTUSEDSPACE, u"NodeMountpointUsedspace"}};
    // Free and used space cannot be checked; a row that gives either fails with an
    // incompatible-parameters error.
    for (const auto& [f, column] : spaces) {
        if (n[f].empty()) continue;
        message(u"osmod.incompatibleParameters", KIND_ERROR, {u"OpMode", column, modeName(n.mode), u"", n[f]}, __LINE__);
        result = u"false";
    }
    return result;
}

iastring CIaOsNodes::getANode_getInfo(node& n, ISyNode& object) {
    KTRACE(logBook());
    // A row that asks for NODE keeps NODE; any other type is replaced by the node's actual type.
    if (n[NODETYPE] != u"NODE") n[NODETYPE] = typeName(object.getType());
    // The size is reported in kilobytes.
    if (isNeeded(n[NODESIZE])) n[NODESIZE] = double_to_iastring(object.getSize()->kilobytes());
    const std::pair<eField, ISyTimeStamps::Which> times[] = {{NODECREATIONTIME, ISyTimeStamps::CREATION},
                                                             {NODEMODIFICATIONTIME, ISyTimeStamps::MODIFICATION},
                                                             {NODEACCESSTIME, ISyTimeStamps::ACCESS}};
    CIaRef<ISyTimeStamps> stamps;
    for (const auto& [f, which] : times) {
        if (!isNeeded(n[f])) continue;
        if (!stamps) stamps = object.getTimeStamps();
        n[f] = stamps->toText(which);
    }
    if (isNeeded(n[NODEVERSION])) n[NODEVERSION] = long_to_iastring(object.getVersion());
    // The mount is fetched only when at least one mount field is needed.
    if (isNeeded(n[NODEMOUNTPOINT]) || isNeeded(n[NODEMOUNTPOINTTYPE]) || isNeeded(n[NODEMOUNTPOINTFREESPACE]) ||
        isNeeded(n[NODEMOUNTPOINTUSEDSPACE])) {
        CIaRef<ISyFSMount> mount = object.getMount();
        if (isNeeded(n[NODEMOUNTPOINT])) n[NODEMOUNTPOINT] = mount->getMountPoint()->toString();
        if (isNeeded(n[NODEMOUNTPOINTTYPE])) n[NODEMOUNTPOINTTYPE] = mountTypeName(mount->getFSType());
        if (isNeeded(n[NODEMOUNTPOINTFREESPACE]))
            n[NODEMOUNTPOINTFREESPACE] = double_to_iastring(mount->getFreeSpace()->kilobytes());
        if (isNeeded(n[NODEMOUNTPOINTUSEDSPACE]))
            n[NODEMOUNTPOINTUSEDSPACE] = double_to_iastring(mount->getUsedSpace()->kilobytes());
    }
    return u"true";
}

// ---- pattern processing ----------------------------------------------------------------

CIaRef<ISyDirectory> CIaOsNodes::checkPatternPrerequisites(const node& n) {
    KTRACE(logBook());
    // A pattern is always matched inside the directory that NODENAME names.
    if (!exists(n[NODENAME], NT_DIRECTORY)) {
        message(u"osmod.nodes.notADirectory", KIND_ERROR, {n[NODENAME]}, __LINE__);
        fail();
    }
    // Every pattern mode except REMOVE needs a target directory.
    if (n[NODETARGET].empty() && n.mode != OM_REMOVE) {
        message(u"osmod.incompatibleParameters", KIND_ERROR, {u"Opmode", u"NodeTarget", modeName(n.mode), u"", n[NODETARGET]},
                __LINE__);
        fail();
    }
    try {
        if (!n[NODETARGET].empty() && n.mode != OM_REMOVE) {
            // An existing target must be a directory; a missing one is created in a run.
            if (exists(n[NODETARGET], NT_UNKNOWN)) {
                if (!exists(n[NODETARGET], NT_DIRECTORY)) {
                    message(u"osmod.nodes.notADirectory", KIND_ERROR, {n[NODETARGET]}, __LINE__);
                    fail();
                }
            } else if (!previewing()) {
                fs().createDirectory(*path(n[NODETARGET]));  // a preview's plans count it: nothing made
            }
        }
        // Returns the source directory whose children the pattern is matched against.
        return fs().getDirectory(*path(n[NODENAME]));
    } catch (const ESyException& e) {
        libraryFailed(&e, u"osmod.nodes.getNodeWithTypeFailed", {n[NODENAME], n[NODETYPE]}, __LINE__);
    }
}

iastring CIaOsNodes::loopOverChildren(const node& n, Operation op) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    CIaRef<ISyDirectory> dir = checkPatternPrerequisites(n);
    std::vector<node> children;
    // Children are all gathered before any is worked on, so no move or remove runs while the
    // directory is being listed.
    try {
        // Matching is case-sensitive unless CASEINSENSITIVE is YES.
        for (auto it = dir->getChildren(n[NODEPATTERN], !n.is(CASEINSENSITIVE, YES)); !it->isDone(); it->next()) {
            CIaRef<ISyNode> child = it->get();
            node c = n;
            c[NODENAME] = child->getFullName();
            // Each child's target is the row's target joined with the child's own name.
            if (!n[NODETARGET].empty()) c[NODETARGET] = n[NODETARGET] + u"/" + child->getName();
            // Cleared so the operation works on the child itself instead of looping again.
            c[NODEPATTERN].clear();
            children.push_back(std::move(c));
        }
    } catch (const ESyException& e) {
        libraryFailed(&e, u"osmod.nodes.getNodeWithTypeFailed", {n[NODENAME], n[NODETYPE]}, __LINE__);
    }
    bool allTrue = true, anyFailed = false, reboot = false;
    for (const auto& c : children) {
        book.log(u"Processing node " + c.desc(), __LINE__);
        try {
            // Any exception a child throws is caught, so the remaining children still run.
            const iastring r = (this->*op)(c);
            reboot |= r == u"reboot";
            allTrue &= r == u"true" || r == u"reboot";
        } catch (...) {
            allTrue = false;
            anyFailed = true;
        }
    }
    // Every child had its turn; a child that failed fails the row.
    if (anyFailed) fail();
    // For example, results "true", "reboot" and "false" give "false", while "true" and "reboot"
    // give "reboot".
    if (!allTrue) return u"false";
    return reboot ? u"reboot" : u"true";
}
