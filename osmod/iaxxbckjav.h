// CIaOsCheckJava: checks that a Java installation directory typed into an input screen
// holds a Java runtime of at least the row's JAVA_MIN_VERSION, and with CHECKJAVAC a
// compiler.
#pragma once

#include "osmod/fieldcheck.h"
#include "osmod/iaxxcckjav.h"

class CIaOsCheckJava : public CFieldCheckClass<CIaOsCheckJavaConnect> {
protected:
    CFieldVerdict checkValue(const IScreenField& field) override;

private:
    // What `java -version` prints on both streams; "" when it cannot run. A program that
    // does not end in time is stopped.
    iastring versionOutput(const iastring& java);
    long waitMilliseconds();
};
