// Progress of long work as the host shows it: copies, removals, extractions, table runs.
// The work says what it is at; the host decides whether and how often a person sees it.
#pragma once

#include <cstdint>

#include "host/iastring.h"

class IProgress {
public:
    enum eUnit { FILES, ENTRIES, ROWS, NONE };  // NONE: work without steps, e.g. a method that runs
    enum eTally { ROW_DONE, ROW_FAILED, ROW_SKIPPED };
    virtual ~IProgress() = default;

    // A task of `units` steps and `bytes` (0: not known). Tasks nest, a row of a table run
    // may copy a tree: the innermost is shown, the outer ones as its prefix.
    virtual void begin(const iastring& task, eUnit unit, std::uint64_t units, std::uint64_t bytes) = 0;
    // Work done since the last call. True when the display is due to be redrawn: a caller
    // whose current name costs something to make gives it only then.
    virtual bool advance(std::uint64_t units, std::uint64_t bytes) = 0;
    // What the innermost task is at: a name the user asked for, never a temporary one.
    virtual void current(const iastring& name) = 0;
    // Ends the innermost task.
    virtual void end() = 0;
    // Names below `staged` are shown below `final` from now on (a tree built under a hidden
    // name and renamed into place afterwards); an empty `staged` ends that.
    virtual void showAs(const iastring& staged, const iastring& final) = 0;
    // A row's outcome, for the summary at the end of the run.
    virtual void tally(eTally outcome) = 0;
    // False when nothing of it is shown (quiet): a total that costs work to find is not needed.
    virtual bool wanted() const = 0;
};

// begin … end as a scope, so the task ends however the work does; no reporter, no task.
class CProgressTask {
public:
    CProgressTask(IProgress* p, const iastring& task, IProgress::eUnit unit, std::uint64_t units, std::uint64_t bytes)
        : m_p(p) {
        if (m_p) m_p->begin(task, unit, units, bytes);
    }
    ~CProgressTask() {
        if (m_p) m_p->end();
    }
    CProgressTask(const CProgressTask&) = delete;
    CProgressTask& operator=(const CProgressTask&) = delete;

private:
    IProgress* m_p;
};

// showAs for a scope.
class CProgressShowAs {
public:
    CProgressShowAs(IProgress& p, const iastring& staged, const iastring& final) : m_p(p) { m_p.showAs(staged, final); }
    ~CProgressShowAs() { m_p.showAs(iastring(), iastring()); }
    CProgressShowAs(const CProgressShowAs&) = delete;
    CProgressShowAs& operator=(const CProgressShowAs&) = delete;

private:
    IProgress& m_p;
};
