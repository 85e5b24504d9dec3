// The installer's user interface as the module sees it.
#pragma once

#include <cstdint>

#include "host/iastring.h"

class IGui {
public:
    virtual ~IGui() = default;
    virtual void errorOutput(const iastring& text) = 0;
    // One status text; "" clears it.
    virtual void statusDisplay(const iastring& text) = 0;
    // Progress of long work (copies, extraction); total 0 when unknown.
    virtual void progress(const iastring& text, std::uint64_t done, std::uint64_t total) = 0;
};

class IIaPropertyManager {
public:
    virtual ~IIaPropertyManager() = default;
    virtual bool hasProperty(const iastring& name) const = 0;
    // "" when not set.
    virtual iastring getProperty(const iastring& name) const = 0;
    virtual void setProperty(const iastring& name, const iastring& value) = 0;
};
