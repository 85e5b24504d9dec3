// CIaOsFile: access-control lists, modes, owners and groups of nodes.
#include "osmod/iaxxbfile.h"

namespace {

// Read from text by substring; as text each set flag in this order, joined by "|".
constexpr CEnumName<unsigned> kInheritNames[] = {
    {INHERITNONE, u"INHERITNONE"}, {INHERITONLY, u"INHERITONLY"}, {INHERITFILES, u"INHERITFILES"},
    {INHERITDIRECTORIES, u"INHERITDIRECTORIES"}};
// setACL_impl reads its optional mode through this table, and writes the parsed flags back as text
// with INHERITNONE as the word for no flag.
constexpr CEnumTable<unsigned> kInherit{u"eACLInheritMode", kInheritNames};

constexpr CEnumName<FSACL::eACLType> kAclTypeNames[] = {{FSACL::COMPATIBLE_FILE, u"COMPATIBLE_FILE"},
                                                        {FSACL::FILESYSTEM, u"FILESYSTEM"},
                                                        {FSACL::REGISTRY_KEY, u"REGISTRY_KEY"},
                                                        {FSACL::SERVICE, u"SERVICE"}};
// Only aclToString_impl and aclModifyRights_impl read this table, through enumFromText with the
// log book, so the type name chooses the form an ACL is written in or edited as.
constexpr CEnumTable<FSACL::eACLType> kAclType{u"eACLType", kAclTypeNames};

// "755", "0644", "4711": one to four octal digits.
bool parseMode(const iastring& text, unsigned& mode) {
    // An empty text, or one of five or more characters, fails before any digit is read. Four octal
    // digits reach at most 07777, which is 4095, so the result cannot overflow.
    if (text.empty() || text.size() > 4) return false;
    mode = 0;
    for (char16_t c : text) {
        // Any other character fails, including 8, 9, a sign or a space; mode may then hold the
        // digits read so far.
        if (c < u'0' || c > u'7') return false;
        // Each digit shifts the value by one octal place: "0644" gives 0, 6, 52, 420, which is
        // octal 644.
        mode = mode * 8 + unsigned(c - u'0');
    }
    return true;
}

iastring modeText(unsigned mode) {
    iastring out(4, u'0');
    // Four digits are always written, the lowest three bits right-most: 493 gives 5, 5, 7, 0, so
    // "0755". Bits above the twelfth are dropped.
    for (int i = 3; i >= 0; --i, mode >>= 3) out[std::size_t(i)] = char16_t(u'0' + (mode & 7));
    return out;
}

}  // namespace

// The node's ACL is added to m_acls, and the text from append is the handle that setACL_impl,
// aclToString_impl and aclModifyRights_impl take as their index.
iastring CIaOsFile::getACL_impl(std::size_t index) { return m_acls.append(m_nodes.at(index).getACL()); }

iastring CIaOsFile::setACL_impl(std::size_t index, std::size_t aclIndex, const std::optional<iastring>& mode) {
    ISyNode& node = m_nodes.at(index);
    ISyACL& acl = m_acls.at(aclIndex);
    unsigned inherit = flagsFromText(kInherit, mode.value_or(u"INHERITNONE"));
    // The mode in the log is rebuilt from the parsed flags, so it shows what was understood, not
    // what was passed.
    logBook().log(u"setting ACL of node '" + node.getFullName() + u"' to '" + acl.toString(FSACL::COMPATIBLE_FILE) +
                      u"' with mode '" + flagsToText(kInherit, inherit, u"INHERITNONE") + u"'",
                  __LINE__);
    // The ACL stays in m_acls, so one handle can be set on several nodes.
    node.setACL(acl, inherit);
    return u"ok";
}

iastring CIaOsFile::newACL_impl() { return m_acls.append(fileSystem().newACL()); }

iastring CIaOsFile::aclToString_impl(std::size_t index, const iastring& aclType) {
    ISyACL& acl = m_acls.at(index);
    return acl.toString(enumFromText(logBook(), kAclType, aclType));
}

iastring CIaOsFile::aclModifyRights_impl(std::size_t index, const iastring& aclType, const iastring& rights) {
    ISyACL& acl = m_acls.at(index);
    acl.modifyRights(enumFromText(logBook(), kAclType, aclType), rights);
    return u"ok";
}

// Modes, owners and groups are real on POSIX; the setters keep the empty result.
iastring CIaOsFile::chmod_impl(std::size_t index, const iastring& mode) {
    ISyNode& node = m_nodes.at(index);
    unsigned bits = 0;
    if (!parseMode(mode, bits)) badParameter(logBook(), u"mode", mode, u"octalModeRequired");
    node.setMode(bits);
    return u"";
}

iastring CIaOsFile::getmod_impl(std::size_t index) { return modeText(m_nodes.at(index).getMode()); }

iastring CIaOsFile::getown_impl(std::size_t index) { return m_nodes.at(index).getOwner(); }

iastring CIaOsFile::chown_impl(std::size_t index, const iastring& owner) {
    m_nodes.at(index).setOwner(owner);
    return u"";
}

iastring CIaOsFile::getgrp_impl(std::size_t index) { return m_nodes.at(index).getGroup(); }

iastring CIaOsFile::chgrp_impl(std::size_t index, const iastring& group) {
    m_nodes.at(index).setGroup(group);
    return u"";
}
