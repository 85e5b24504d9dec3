// Whole-text patterns, in one of two syntaxes.
//
// WILDCARDS (value checks):
//   *   any run of characters, also empty
//   ?   exactly one character
//   #   exactly one decimal digit
//   \c  the character c itself (so \* \? \# \\ are literal)
//
// LINES (line patterns of text-file adaptions):
//   :Name:  a placeholder: any run of characters, also empty, bound to Name; the shortest
//           run that lets the rest match (so the first of "key = a = b" is "key")
//   %BOL%   file control constant: the beginning of the text; matches nothing
//   "\n"    file control constant (the newline character): a line end, or the end of a
//           last line that has none
//   \c      the character c itself (\: is a literal colon)
//   anything else, a colon too where no name follows it, is itself
// A colon followed by a name (letters, digits, _) must close it with a colon:
// ":Value" at the end or ":a b:" is an unclosed placeholder, rejected at construction.
#pragma once

#include <vector>

#include "host/exceptions.h"
#include "host/scanner.h"

// A pattern text that cannot be parsed: the text says what and where.
class EIaPatternSyntax : public EQuillonException {
public:
    using EQuillonException::EQuillonException;
};

class CIaPattern {
public:
    enum eSyntax { WILDCARDS, LINES };
    // Throws EIaPatternSyntax for a LINES pattern with an unclosed placeholder.
    explicit CIaPattern(iastring pattern, eSyntax syntax = WILDCARDS);

    const iastring& text() const { return m_pattern; }
    const iastring& asString() const { return m_pattern; }

    // Whether the whole value matches. A successful match binds the pieces below.
    bool match(const iastring& value, bool caseInsensitive = false);
    bool match(const iastring& value, bool caseInsensitive = false) const;
    // The same on UTF-8 bytes (a file's lines as read): the pieces are bound as views into
    // `value` (bytePieces), so `value` must outlive their use. "?" takes one character.
    bool matchBytes(std::string_view value, bool caseInsensitive = false);
    const std::vector<std::string_view>& bytePieces() const { return m_bytePieces; }

    // The pattern's elements: literal runs (csTOKEN, their text), placeholders
    // (csPLACEHOLDER, their name with its colons, ":Line:") and file control constants
    // (csFILECONTROLCONSTANT, "%BOL%" or "\n"). In WILDCARDS patterns "*", "?" and "#" are
    // unnamed placeholders (csPLACEHOLDER with that text).
    using const_element_iterator = std::vector<CIaToken>::const_iterator;
    const_element_iterator patternElements_begin() const { return m_elements.begin(); }
    const_element_iterator patternElements_end() const { return m_elements.end(); }
    const std::vector<CIaToken>& patternElements() const { return m_elements; }

    // What each element matched in the last successful match, element by element.
    using const_piece_iterator = iastringlist::const_iterator;
    const_piece_iterator stringTokens_begin() const { return m_pieces.begin(); }
    const_piece_iterator stringTokens_end() const { return m_pieces.end(); }
    const iastringlist& stringTokens() const { return m_pieces; }

    // The placeholder names in order of first use, with their colons.
    iastringlist placeholders() const;

    struct Op {
        enum Kind { LITERAL, ANY, ONE, DIGIT, BOL, EOL } kind;
        char16_t c;
        int element;  // index into the elements
    };

private:
    // `bind`: record each op's span in m_from/m_to (only the non-const matches ask for it).
    template <class View>
    bool run(View value, const std::vector<Op>& ops, bool caseInsensitive, bool bind) const;
    // The element spans of the last run, by m_from/m_to.
    template <class Emit>
    void bindPieces(const std::vector<Op>& ops, Emit emit) const;

    iastring m_pattern;
    std::vector<CIaToken> m_elements;
    std::vector<Op> m_ops;
    // The ops on UTF-8 bytes: each literal character as its bytes. Exact only when the
    // literals have a UTF-8 form (no lone surrogate); otherwise bytes are matched as text.
    std::vector<Op> m_byteOps;
    bool m_bytesExact = true;
    bool m_asciiLiterals = true;  // every literal is ASCII: bytes compare ignoring case
    std::vector<std::string_view> m_bytePieces;
    std::vector<std::string> m_byteCopies;  // the pieces when matched as text
    mutable iastringlist m_pieces;
    mutable std::vector<std::size_t> m_from, m_to;
};
