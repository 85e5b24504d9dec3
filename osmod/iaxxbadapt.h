// CIaOsAdaptions: edits text files (and tables of text lines) line by line as the rows of
// tOS_ADAPTIONS say: insert, find, replace or remove lines, replace strings in them, check
// that strings do or do not occur.
#pragma once

#include <memory>

#include "host/sy/filesystem.h"
#include "osmod/adapt_document.h"
#include "osmod/iaxxcadapt.h"
#include "osmod/tableengine.h"

class CIaOsAdaptions : public CTableClass<CIaOsAdaptionsConnect, EIaOsAdaptions>,
                       public CModuleInterfaceHelper<CIaOsAdaptions> {
public:
    CIaOsAdaptions();

protected:
    iastring evalMap_impl(const args_t& args) override;
    iastring isValidMap_impl(const args_t& args) override;
    iastring getStringFromFile_impl(const iastring& fileName) override;
    iastring getFileFromString_impl(const iastring& fileName, const iastring& text) override;

    iastring runTableMode(const char16_t* mode, const char16_t* signature, const args_t& args) override;
    CRowOutcome runRow(IKdbClientRow& row, const iastring& opmode) override;
    CPlan planRow(IKdbClientRow& row, args_t& map) override;
    iastring doRow(args_t& map) override;
    iastring checkMap(const args_t& map) override;
    bool checkRowField(const iastring& key, const iastring& value) override;

private:
    // What one row works on: its parser, documents and the local tables they live in.
    struct CRun;
    struct CEquation;

    args_t adaptionMap(IKdbClientRow& row);
    // The row's map as the run of `opmode` sees it, and its "Proceeding Row[" line.
    args_t startRow(IKdbClientRow& row, const iastring& opmode);
    CPlan planFileTarget(CRun& run, const iastring& mode, const iastring& target);
    bool adapt(CRun& run);
    CAdaptionDocument newDocument(CRun& run, const iastringlist& columns);
    CAdaptionDocument readFile(CRun& run, const iastring& name, const char16_t* what);
    CAdaptionDocument readTable(CRun& run, const iastring& name);
    CAdaptionDocument searchList(CRun& run);

    bool operate(CRun& run, const iastring& mode, const iastring& alternative, const iastring& place,
                 const iastring& frequency);
    bool lineOperation(CRun& run, const iastring& mode, const iastring& alternative, const iastring& place,
                       const iastring& frequency, IKdbClientRow& aid);
    void insertRow(CRun& run, const iastring& place, IKdbClientRow& aid);
    bool removeRows(CRun& run, const iastring& frequency, IKdbClientRow& aid);
    bool replaceRows(CRun& run, const iastring& frequency, IKdbClientRow& aid);
    bool findRow(CRun& run, IKdbClientRow& aid);
    bool equal(CRun& run, const CEquation& eq, IKdbClientRow& source);
    bool replaceStrings(CRun& run);
    bool checkStrings(CRun& run, bool wanted);
    void write(CRun& run);

    ISyFileSystem& fs() { return getSyslibFactory().getFileSystem(); }

    long m_rowCounter = 0;
    iastring m_callMode;  // the mode of the table run under way
    long m_localTables = 0;  // the instance's local tables so far: tOS_ADAPTIONSLOCAL<n>
};
