// The installer's user interface as the module sees it.
#pragma once

#include <cstdint>

#include "host/iastring.h"
#include "host/progress.h"

class IGui {
public:
    virtual ~IGui() = default;
    virtual void errorOutput(const iastring& text) = 0;
    // One status text; "" clears it.
    virtual void statusDisplay(const iastring& text) = 0;
    // Progress of long work (copies, removals, extraction, table runs).
    virtual IProgress& progress() = 0;
};

class IIaPropertyManager {
public:
    virtual ~IIaPropertyManager() = default;
    virtual bool hasProperty(const iastring& name) const = 0;
    // "" when not set.
    virtual iastring getProperty(const iastring& name) const = 0;
    virtual void setProperty(const iastring& name, const iastring& value) = 0;
};
