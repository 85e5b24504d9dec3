// The scanner: a text (a file, most often) cut into tokens by token sets.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/exceptions.h"

// What a token is: the set that found it, or one of the kinds of a pattern's elements.
struct CIaTokenSetIDs {
    enum eID : int { csERROR = -1, csTOKEN = 0, csPLACEHOLDER = 1, csFILECONTROLCONSTANT = 2 };
};

class CIaToken {
public:
    CIaToken() = default;
    CIaToken(int id, iastring value) : m_id(id), m_value(std::move(value)) {}
    int tokenSetID() const { return m_id; }
    const iastring& value() const { return m_value; }

private:
    friend class CIaIntellyScanner;

    int m_id = CIaTokenSetIDs::csERROR;
    iastring m_value;
};

// A text that was to be scanned as text and is not: a NUL byte, an over-long token.
class EIaScanner : public EQuillonException {
public:
    using EQuillonException::EQuillonException;
};

// Finds tokens in the scanned bytes (UTF-8, or bytes kept as they are).
class CIaTokenSet {
public:
    virtual ~CIaTokenSet() = default;
    virtual int id() const = 0;
    // The first token that begins at or after `pos`, as [begin, end); false when there is none.
    virtual bool find(std::string_view text, std::size_t pos, std::size_t& begin, std::size_t& end) const = 0;
};

// Tokens from a `begin` text to the next `end` text, both part of the token. An `end`
// right after `escape` does not count (an escaped line end continues the line). "%BOL%"
// as begin is the beginning of a line, "%EOL%" (or the newline itself) as end a line end.
// An empty begin starts a token where the last one ended; an empty end ends it before the
// next begin. A token the text ends inside runs to the end of the text.
std::shared_ptr<CIaTokenSet> getIaTokenSet_Quoted(const iastring& begin, const iastring& end, const iastring& escape,
                                                  int id, bool caseInsensitive = false);

class CIaIntellyScanner {
public:
    CIaIntellyScanner() = default;
    ~CIaIntellyScanner();
    CIaIntellyScanner(const CIaIntellyScanner&) = delete;
    CIaIntellyScanner& operator=(const CIaIntellyScanner&) = delete;

    // Longest token of a text scan: a line beyond it is not a line of a text file.
    static constexpr std::size_t kMaxTextToken = std::size_t(1) << 20;

    void addTokenSet(std::shared_ptr<CIaTokenSet> set);
    // Scans a file, reading it piece by piece as the tokens are asked for (without token
    // sets: all at once); an unreadable one throws ESyException. `binary` false: the file
    // must be text, and a NUL byte or a token of more than kMaxTextToken bytes throws
    // EIaScanner naming the line. Bytes that are not UTF-8 are kept (see iastring.h).
    void scanFromFile(const iastring& path, bool binary);
    void scanFromString(const iastring& text);

    // The next token; after the last one a token whose tokenSetID() is csERROR. Without
    // token sets the whole text is one token (csTOKEN). Text between tokens is skipped.
    CIaToken getToken();
    // The same into `token`, whose text keeps its storage: a file's lines are scanned one
    // after the other without a string each. False after the last token.
    bool nextToken(CIaToken& token);
    // The same as its bytes, a view valid until the next call: no conversion at all.
    bool nextTokenBytes(std::string_view& token);
    // The line (from 1) on which the last token began.
    std::size_t tokenLine() const { return m_tokenLine; }
    // Bytes skipped so far between tokens, before the first and after the last: text that
    // no token set takes (none for line tokens).
    std::size_t skippedBytes() const { return m_skipped; }
    // The whole scanned text.
    iastring tokensAsString() const;

private:
    static constexpr std::size_t kChunk = std::size_t(1) << 20;
    void reset(std::string text, bool binary, std::string source, int fd);
    void fill();
    // The next token's place in m_text; false after the last one.
    bool advance(std::size_t& begin, std::size_t& end, int& id);
    void checkText(std::size_t from) const;
    [[noreturn]] void overlong(std::size_t start) const;

    std::vector<std::shared_ptr<CIaTokenSet>> m_sets;
    int m_fd = -1;       // the file being scanned
    bool m_eof = true;   // all of it is in m_text
    std::string m_text;  // what is read and not yet scanned past
    std::string m_source;  // the file, for messages
    bool m_binary = true;
    std::size_t m_pos = 0;
    std::size_t m_line = 1;       // line of m_pos
    std::size_t m_tokenLine = 0;
    std::size_t m_skipped = 0;
    bool m_wholeGiven = false;
};
