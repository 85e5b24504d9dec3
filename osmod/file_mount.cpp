// CIaOsFile: mounted file systems, read from the kernel's mount table.
#include "osmod/iaxxbfile.h"
#include "osmod/platform_file.h"

namespace {

constexpr CEnumName<unsigned> kMountOptionNames[] = {
    {FSMount::MO_READ, u"READ"},
    {FSMount::MO_WRITE, u"WRITE"},
    {FSMount::MO_EXECUTE, u"EXECUTE"},
    {FSMount::MO_READ | FSMount::MO_WRITE | FSMount::MO_EXECUTE, u"FULL"},
    {FSMount::MO_NOSUID, u"NOSUID"},
    {FSMount::MO_PERMANENT, u"PERMANENT"}};
// FULL stands for the three access bits together, not a bit of its own. The table is only used by
// getMountOptions_impl to write options as text.
constexpr CEnumTable<unsigned> kMountOptions{u"eMountOptions", kMountOptionNames};

constexpr CEnumName<unsigned> kFileSystemTypeNames[] = {{FSMount::FST_ANY, u"ANY"},
                                                        {FSMount::FST_LOCAL, u"LOCAL"},
                                                        {FSMount::FST_CDROM, u"CDROM"},
                                                        {FSMount::FST_NETWORK, u"NETWORK"}};
// getFSType_impl writes the type through this table; supportsACLs_impl compares the raw value
// instead.
constexpr CEnumTable<unsigned> kFileSystemType{u"eFileSystemType", kFileSystemTypeNames};

}  // namespace

// The mount of the node is added to m_mounts, and its handle works with every mount method below.
iastring CIaOsFile::getFSMount_impl(std::size_t index) { return m_mounts.append(m_nodes.at(index).getMount()); }

// Driven by FSMountIterIsDone_impl, FSMountIterGet_impl and FSMountIterNext_impl. Get passes
// m_mounts, so each current mount gets a mount handle.
iastring CIaOsFile::newFSMountIter_impl() { return m_mountIterators.append(fileSystem().getMounts()); }

iastring CIaOsFile::FSMountIterIsDone_impl(std::size_t index) { return iterIsDone(m_mountIterators, index); }

iastring CIaOsFile::FSMountIterGet_impl(std::size_t index) { return iterAppendCurrent(m_mountIterators, index, m_mounts); }

iastring CIaOsFile::FSMountIterNext_impl(std::size_t index) { return iterNext(m_mountIterators, index); }

// The library's errors while asking for the mount point, the sizes or the use are only
// information here.
iastring CIaOsFile::getMountPoint_impl(std::size_t index) {
    ISyFSMount& mount = m_mounts.at(index);
    // The mapping lives until return, so it also covers the conversion of the mount point to text.
    CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_INFO);
    return mount.getMountPoint()->toString();
}

iastring CIaOsFile::getUsedSpace_impl(std::size_t index) {
    ISyFSMount& mount = m_mounts.at(index);
    CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_INFO);
    // getUsedSpace returns an object whose megabytes() gives the size; free space and quota are
    // read the same way.
    return double_to_iastring(mount.getUsedSpace()->megabytes());
}

iastring CIaOsFile::getFreeSpace_impl(std::size_t index) {
    ISyFSMount& mount = m_mounts.at(index);
    CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_INFO);
    return double_to_iastring(mount.getFreeSpace()->megabytes());
}

iastring CIaOsFile::getQuota_impl(std::size_t index) {
    ISyFSMount& mount = m_mounts.at(index);
    CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_INFO);
    return double_to_iastring(mount.getQuota()->megabytes());
}

iastring CIaOsFile::FSMount_getFSName_impl(std::size_t index) { return m_mounts.at(index).getFSName(); }

iastring CIaOsFile::getFSType_impl(std::size_t index) {
    return enumToText(logBook(), kFileSystemType, m_mounts.at(index).getFSType());
}

iastring CIaOsFile::supportsACLs_impl(std::size_t index) {
    ISyFSMount& mount = m_mounts.at(index);
    unsigned type = mount.getFSType();
    // CDROM, ANY and any other type answer "false" without asking the volume.
    if (type != FSMount::FST_LOCAL && type != FSMount::FST_NETWORK) return u"false";
    // A network file system is asked at its mount point too: its remote name is no path here.
    iastring text;
    {
        // The inner block ends the mapping before the platform calls, so their errors keep their
        // kind.
        CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_INFO);
        text = mount.getMountPoint()->toString();
    }
    ISyFileSystem& fs = fileSystem();
    // The mount point is turned into OS form, made full, reduced to its volume root and then asked
    // whether it keeps ACLs. Each step runs through portedCall with a label and the path it starts
    // from.
    const iastring os = fs.toOSPath(text);
    const iastring full = portedCall(logBook(), u"GetFullPathName()", __LINE__, os, [&] { return platform::fullPathName(fs, os); });
    const iastring volume =
        portedCall(logBook(), u"GetVolumePathName()", __LINE__, os, [&] { return platform::volumePathName(fs, full); });
    return boolText(
        portedCall(logBook(), u"GetVolumeInformation()", __LINE__, volume, [&] { return platform::volumeKeepsACLs(fs, volume); }));
}

iastring CIaOsFile::getMountOptions_impl(std::size_t index) {
    return flagsToText(kMountOptions, m_mounts.at(index).getMountOptions());
}

iastring CIaOsFile::isInUse_impl(std::size_t index) {
    ISyFSMount& mount = m_mounts.at(index);
    CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_INFO);
    return boolText(mount.isInUse());
}

// Unlike isInUse_impl, there is no mapping here, so errors from isMounted keep their kind.
iastring CIaOsFile::isMounted_impl(std::size_t index) { return boolText(m_mounts.at(index).isMounted()); }

iastring CIaOsFile::FSMount_getMountPointPathObject_impl(std::size_t index) {
    // The mount point becomes a path object in m_paths, for the Path_ methods.
    return m_paths.append(m_mounts.at(index).getMountPoint());
}
