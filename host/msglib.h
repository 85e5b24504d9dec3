// Message libraries, their transactions and the log book.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "host/iastring.h"
#include "host/unknown.h"

// Message kinds as the module passes them.
enum eMessageKind : int { KIND_TRACE = 2, KIND_INFO = 100, KIND_WARNING = 102, KIND_ERROR = 103 };

// Type mappings the module sets.
enum eTypeMapping : int { TM_NONE = 0, TM_NOBREAK = 273, TM_KDB_BEGIN = 2113, TM_KDB_END = 2114 };

// A message parameter too long to hold as one text (a table of many rows): the log writes
// it piece by piece where the parameter stands; one reading serves both log files unless
// its JSON form is too large to hold, then each place in the JSON line reads it anew.
class IStreamedText {
public:
    virtual ~IStreamedText() = default;
    virtual void write(const std::function<void(std::u16string_view)>& piece) const = 0;
    // The same text in UTF-8 pieces (what the log files take), for a source that has it so.
    virtual void writeUtf8(const std::function<void(std::string_view)>& piece) const;
    iastring text() const;  // the whole text, for those that must hold it
};

// A name a log book puts on every entry (class, function, file, message id):
// the entries share one copy of it.
class CLogName {
public:
    CLogName() = default;
    CLogName(std::u16string_view text) : m_text(std::make_shared<const iastring>(text)) {}
    CLogName(const iastring& text) : CLogName(std::u16string_view(text)) {}
    CLogName(const char16_t* text) : CLogName(std::u16string_view(text)) {}
    const iastring& str() const { return m_text ? *m_text : empty(); }
    operator const iastring&() const { return str(); }
    bool operator==(std::u16string_view text) const { return quillon::sameText(str(), text); }
    // The shared copy's address: the same for every entry that shares it, null for none.
    const void* key() const { return m_text.get(); }

private:
    static const iastring& empty() {
        static const iastring none;
        return none;
    }
    std::shared_ptr<const iastring> m_text;
};

// A name kept for the life of the process, found again by its text: a log book's class,
// library, function and file names (a bounded set; KTRACE asks once per call site). Held
// by the host, so a module unloaded leaves none behind.
const CLogName& keptLogName(std::u16string_view text);

// A log book's four names at one moment, as a trace scope saves and puts them back: kept
// names (keptLogName), so saved ones stay valid and nothing is copied.
struct CLogBookNames {
    const CLogName* lib;
    const CLogName* className;
    const CLogName* function;
    const CLogName* file;
};

struct CLogEntry {
    enum Type { MESSAGE, LOG, TRACE, TXN, PLAN } type = LOG;
    int kind = 0;
    CLogName id;
    iastringlist params;
    iastring text;
    // LOG: the text in UTF-8 when the writer had it so (then `text` is empty): a many-line
    // entry goes to the files without being widened and narrowed again.
    std::string utf8;
    CLogName className, functionName, sourceFile;
    int line = 0;
    int flag = 0;         // TXN: the close's flag; PLAN: the plan's state
    std::int64_t tsMs = 0;  // set by the "Timestamp" library
    int depth = 0;        // section depth, for indentation of trace lines
    // A message's streamed parameter: params[streamedIndex] only holds its place.
    std::shared_ptr<const IStreamedText> streamed;
    std::size_t streamedIndex = 0;
};

inline void IStreamedText::writeUtf8(const std::function<void(std::string_view)>& piece) const {
    std::string bytes;
    write([&](std::u16string_view p) {
        bytes.clear();
        quillon::appendUtf8(bytes, p);
        piece(bytes);
    });
}

inline iastring IStreamedText::text() const {
    iastring out;
    write([&out](std::u16string_view p) { out.append(p); });
    return out;
}

class ITransactionManager {
public:
    virtual ~ITransactionManager() = default;
    // Ends the current message transaction: 0 normal, 1 failed.
    virtual void closeTransaction(int flag) = 0;
};

class IMessageLib : public IIaUnknown {
public:
    virtual void write(CLogEntry&& entry) = 0;  // the line is the library's: handing it on moves nothing
    virtual void flush() = 0;
    // The library's transaction interface, or null when it has none.
    virtual ITransactionManager* transactionManager() = 0;
};

class CModuleLogBook : public IIaUnknown {
public:
    // Views: every trace scope sets these twice, mostly from literals.
    virtual void setLibName(std::u16string_view) = 0;
    virtual iastring getLibName() const = 0;
    virtual void setClassName(std::u16string_view) = 0;
    virtual iastring getClassName() const = 0;
    virtual void setFunctionName(std::u16string_view) = 0;
    virtual iastring getFunctionName() const = 0;
    virtual void setSourceFile(std::u16string_view) = 0;
    virtual iastring getSourceFile() const = 0;
    // For trace scopes: the names saved and put back, and a scope's file and function set
    // from names kept for the life of the process (keptLogName; the book keeps their addresses).
    virtual CLogBookNames names() const = 0;
    virtual void setNames(const CLogBookNames&) = 0;
    virtual void enter(const CLogName& file, const CLogName& function) = 0;

    virtual void setParameters(iastringlist) = 0;  // by value: a list made for the call moves in
    virtual const iastringlist& getParameters() const = 0;
    virtual void clearParameters() = 0;
    virtual void addParameter(const iastring&) = 0;
    // A parameter the log writes as a stream (one per message); a book without streams
    // holds it as text.
    virtual void addStreamedParameter(std::shared_ptr<const IStreamedText> text) { addParameter(text->text()); }

    // Trace lines cost one test when tracing is off.
    virtual bool tracing() const = 0;
    virtual void trace(const iastring& text, int line) = 0;
    virtual void log(iastring text, int line) = 0;  // by value: a text made for the call moves in
    // The same for a text held in UTF-8 (bytes that are not UTF-8 stay as they are).
    virtual void logUtf8(std::string text, int line) { log(quillon::fromUtf8(text), line); }
    // Logs `id` with the current parameters, then clears them.
    virtual void message(std::u16string_view id, int kind, int line) = 0;
    virtual void setMessageKind(int kind) = 0;
    virtual int getMessageKind() const = 0;
    virtual void messageWithCurrentKind(std::u16string_view id, int line) = 0;

    virtual void openSection() = 0;
    virtual void closeSection() = 0;

    virtual void setTypeMapping(int mapping) = 0;
    virtual int getTypeMapping() const = 0;
    // Maps kind `from` to `to`: the first replaces the mapping, the second keeps the
    // current one for other kinds.
    virtual void setTypeMapping(int from, int to) = 0;
    virtual void addTypeMapping(int from, int to) = 0;

    virtual ITransactionManager& transactionManager() = 0;
};

class IMessageLibFactory {
public:
    virtual ~IMessageLibFactory() = default;
    // Kinds "Timestamp" and "Buffered"; a null `next` ends the chain at the log files.
    virtual CIaRef<IMessageLib> createMessageLib(const iastring& kind, CIaRef<IMessageLib> next) = 0;
    virtual CIaRef<CModuleLogBook> createLogBook(CIaRef<IMessageLib> lib, const iastring& libName,
                                                 const iastring& className) = 0;
};

// Read by several threads at once (the log's thread makes message texts).
class ISimpleMessageDictionary {
public:
    virtual ~ISimpleMessageDictionary() = default;
    virtual bool hasMessage(const iastring& id) const = 0;
    // The catalog text with %1, %2 … replaced; an unknown id gives "id: p1, p2".
    virtual iastring getMessage(const iastring& id, const iastringlist& params) const = 0;
    // The same text appended to `out`: the log's thread makes one a line from views.
    virtual void appendMessage(iastring& out, std::u16string_view id, std::span<const std::u16string_view> params) const {
        out += getMessage(iastring(id), iastringlist(params.begin(), params.end()));
    }
};
