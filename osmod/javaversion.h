// Java versions: found in what `java -version` prints, compared part by part as numbers.
#pragma once

#include <array>
#include <optional>

#include "host/iastring.h"

struct CJavaVersion {
    iastring text;                 // as found: "1.8.0", "11.0.2", "17"
    std::array<iastring, 3> parts;  // digits only, "0" where the text has fewer parts
};

// The quoted version after "version" (Java 9 and later print a first release without a
// dot: openjdk version "17" 2021-09-14); without one, the first dotted number.
std::optional<CJavaVersion> findJavaVersion(const iastring& output);
// A minimum as written: parts split at "."; each of the first three must begin with a digit.
std::optional<CJavaVersion> parseJavaVersion(const iastring& text);
// <0, 0, >0 as a is lower than, equal to, higher than b; the first three parts count.
int compareJavaVersions(const CJavaVersion& a, const CJavaVersion& b);
