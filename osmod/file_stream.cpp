// CIaOsFile: line streams on files and their line iterators.
#include "osmod/iaxxbfile.h"

namespace {

constexpr CEnumName<unsigned> kOpenModeNames[] = {
    {FOM_READ, u"READ"}, {FOM_WRITE, u"WRITE"}, {FOM_TRUNCATE, u"TRUNCATE"}, {FOM_BINARY, u"BINARY"}};
// newFileStream_impl parses its open mode text through this table; WRITE or TRUNCATE in it makes
// the call refused in a preview.
constexpr CEnumTable<unsigned> kOpenMode{u"eFileOpenMode", kOpenModeNames};

}  // namespace

iastring CIaOsFile::newFileStream_impl(std::size_t nodeIndex, const iastring& openMode) {
    // The node at nodeIndex must be a file; as<ISyFile> is given "file" as the kind it expects.
    auto& file = m_nodes.as<ISyFile>(nodeIndex, "file");
    unsigned mode = flagsFromText(kOpenMode, openMode);
    // A writing stream creates or replaces its file; reading ones are fine in a preview.
    if (mode & (FOM_WRITE | FOM_TRUNCATE)) refuseInPreview(u"newFileStream");
    // The stream is stored with the file's full name, which newFileStreamIter_impl copies to each
    // iterator it makes.
    return m_streams.append({file.openStream(mode), file.getFullName()});
}

iastring CIaOsFile::putLine_impl(std::size_t index, const iastring& line) {
    m_streams.at(index).putLine(line);
    return u"ok";
}

iastring CIaOsFile::getLine_impl(std::size_t index) { return m_streams.at(index).getLine(); }

iastring CIaOsFile::eof_impl(std::size_t index) { return boolText(m_streams.at(index).eof()); }

iastring CIaOsFile::fail_impl(std::size_t index) { return boolText(m_streams.at(index).fail()); }

iastring CIaOsFile::rewind_impl(std::size_t index) {
    m_streams.at(index).rewind();
    return u"ok";
}

iastring CIaOsFile::close_impl(std::size_t index) {
    // The reference is taken before the entry is cleared, so the stream can still be closed
    // through it.
    CIaRef<ISyFileStream> stream = m_streams.ref(index);
    m_streams.clear(index);  // dead from here on, also when closing fails
    stream->close();
    return u"ok";
}

iastring CIaOsFile::newFileStreamIter_impl(std::size_t streamIndex) {
    const CStreamElement& stream = m_streams.element(streamIndex);
    // The iterator walks the lines of the stream at streamIndex and carries the same full name.
    return m_streamIterators.append({m_streams.at(streamIndex).lines(), stream.fullName});
}

iastring CIaOsFile::streamIterIsDone_impl(std::size_t index) { return iterIsDone(m_streamIterators, index); }

iastring CIaOsFile::streamIterNext_impl(std::size_t index) { return iterNext(m_streamIterators, index); }

// Lines come back as text; unlike the export and mount iterators, nothing is added to another
// table.
iastring CIaOsFile::streamIterGet_impl(std::size_t index) { return iterGet(m_streamIterators, index); }
