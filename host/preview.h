// A preview: table steps say what they would change, and change nothing.
#pragma once

#include "host/iastring.h"

// What one row would do.
struct CPlan {
    enum eState { IN_SYNC, CHANGE, FAIL };
    eState state = CHANGE;
    iastring action;   // e.g. "CREATE"
    iastring target;   // e.g. the node's path
    iastring details;  // what exactly, or why it would fail; secrets already hidden
};

class IPreview {
public:
    virtual ~IPreview() = default;
    virtual bool active() const = 0;
    // Whether plans that write files carry a unified diff of each file.
    virtual bool diffs() const = 0;
    // Prints the plan on stdout and logs it as a "plan" entry.
    virtual void report(const iastring& className, long row, const CPlan& plan) = 0;
    struct CCounts {
        long inSync = 0, change = 0, fail = 0;
    };
    virtual CCounts counts() const = 0;
};
