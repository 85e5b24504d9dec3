// Whole-text patterns: literal text with placeholders.
//   *   any run of characters, also empty
//   ?   exactly one character
//   #   exactly one decimal digit
//   \c  the character c itself (so \* \? \# \\ are literal)
#pragma once

#include "host/iastring.h"

class CIaPattern {
public:
    explicit CIaPattern(iastring pattern);
    const iastring& text() const { return m_pattern; }
    bool match(const iastring& value, bool caseInsensitive = false) const;

private:
    iastring m_pattern;
};
