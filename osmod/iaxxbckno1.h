// CIaOsCheckNode: checks a directory name typed into an input screen. It must be absolute,
// free of blanks, and name an empty directory or none yet.
#pragma once

#include "osmod/fieldcheck.h"
#include "osmod/iaxxcckno1.h"

class CIaOsCheckNode : public CFieldCheckClass<CIaOsCheckNodeConnect> {
protected:
    CFieldVerdict checkValue(const IScreenField& field) override;

private:
    bool isAbsoluteName(const iastring& dir);
};
