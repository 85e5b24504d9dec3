/*
 * Builds the chains of message libraries that log books write into, and the log books themselves.
 * Each chain ends in a CSinkLib that hands entries to the shared CLogSink; a Timestamp link stamps
 * entries on the way, and a Buffered link holds them until a transaction closes. A log book turns
 * its calls into CLogEntry records that carry its current class, function and file names,
 * parameters, section depth and mapped kind. It also supplies a transaction manager: the chain's
 * own if it has one, else one that writes close records straight into the chain. Names given as
 * text are interned for the whole process, so entries and books can keep pointing at them.
 */
#include "runtime/msglib.h"

#include "host/exceptions.h"
#include "runtime/recent.h"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillon {
namespace {

// The last link of every chain; it holds nothing, so each write goes straight to the sink.
class CSinkLib final : public CIaCounted<IMessageLib> {
public:
    explicit CSinkLib(CLogSink& sink) : m_sink(sink) {}
    void write(CLogEntry&& e) override {
        m_sink.write(e);
        // A failed transaction's close (a nonzero flag) is handed to the OS at once instead of
        // waiting for the sink's timer.
        if (e.type == CLogEntry::TXN && e.flag != 0) m_sink.flush();
    }
    // A transaction's close asks for every row: the sink's timer hands the lines over.
    void flush() override {}
    ITransactionManager* transactionManager() override { return nullptr; }

private:
    CLogSink& m_sink;
};

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

class CTimestampLib final : public CIaCounted<IMessageLib> {
public:
    explicit CTimestampLib(CIaRef<IMessageLib> next) : m_next(std::move(next)) {}
    void write(CLogEntry&& e) override {
        // The stamp overwrites any time set earlier, so the entry carries the moment it passed
        // this link.
        e.tsMs = nowMs();
        m_next->write(std::move(e));
    }
    void flush() override { m_next->flush(); }
    ITransactionManager* transactionManager() override { return m_next->transactionManager(); }

private:
    CIaRef<IMessageLib> m_next;
};

// Holds a transaction's lines until it is closed; the close is recorded with its flag.
class CBufferedLib final : public CIaCounted<IMessageLib>, public ITransactionManager {
public:
    explicit CBufferedLib(CIaRef<IMessageLib> next) : m_next(std::move(next)) {}
    // Destroying the link drains what it still holds into the next link, without flushing that
    // link.
    ~CBufferedLib() override { drain(); }
    void write(CLogEntry&& e) override {
        m_pending.push_back(std::move(e));
        m_open = true;
        // At 512 held entries they move on early and in order, which bounds memory for a long
        // transaction; the transaction stays open.
        if (m_pending.size() >= kLimit) drain();
    }
    void flush() override {
        drain();
        m_next->flush();
    }
    ITransactionManager* transactionManager() override { return this; }
    // A normal close of a transaction that holds nothing is not recorded: the log's last
    // close of a failed call stays the failed one, not the object's later idle close.
    void closeTransaction(int flag) override {
        // A nonzero flag is always recorded, even when nothing is held.
        if (flag == 0 && !m_open) return;
        m_open = false;
        CLogEntry e;
        e.type = CLogEntry::TXN;
        e.flag = flag;
        e.tsMs = nowMs();
        // This is the class name set last through setClassName, by the log book that asked for
        // this manager.
        e.className = m_lastClass;
        m_pending.push_back(std::move(e));
        // flush drains everything held, with the close record last, and then flushes the next
        // link.
        flush();
    }
    void setClassName(const CLogName& name) { m_lastClass = name; }

private:
    static constexpr std::size_t kLimit = 512;
    void drain() {
        for (auto& e : m_pending) m_next->write(std::move(e));
        m_pending.clear();
    }
    CIaRef<IMessageLib> m_next;
    std::vector<CLogEntry> m_pending;
    CLogName m_lastClass;
    bool m_open = false;  // something was written since the last close
};

// A library without a transaction interface still gets its close lines.
class CDirectTransactions final : public ITransactionManager {
public:
    // cls refers to the book's own pointer, so a later setClassName on the book is seen here
    // without telling this object.
    explicit CDirectTransactions(IMessageLib& lib, const CLogName* const& cls) : m_lib(lib), m_class(cls) {}
    void closeTransaction(int flag) override {
        CLogEntry e;
        e.type = CLogEntry::TXN;
        e.flag = flag;
        e.className = *m_class;
        e.tsMs = nowMs();
        m_lib.write(std::move(e));
        // Unlike the buffered close, every close is written, whether the flag is 0 or not, and
        // flushed at once.
        m_lib.flush();
    }

private:
    IMessageLib& m_lib;
    const CLogName* const& m_class;  // the book's class name, wherever it points
};

int applyMapping(int mapping, int kind) {
    // The kind to map from sits in bits 23 to 30, the kind to map to in bits 16 to 22, and a flag
    // such as TM_NOBREAK in the low 16 bits. For example, encodePair(5, 2) is 42074112: shifting
    // by 23 gives back 5, and shifting by 16 and masking gives 2, so a kind 5 message is logged as
    // kind 2.
    int from = (mapping >> 23) & 0xff, to = (mapping >> 16) & 0x7f;
    // A from of 0 means no pair is set. The pair is checked before the flag, so a pair that maps
    // errors wins over TM_NOBREAK.
    if (from != 0 && kind == from) return to;
    if ((mapping & 0xffff) == TM_NOBREAK && kind == KIND_ERROR) return KIND_WARNING;
    return kind;
}

int encodePair(int from, int to) {
    // These ranges keep the pair inside its bit fields; even 255 << 23 still fits in an int.
    if (from <= 0 || from > 0xff || to < 0 || to > 0x7f) throw std::invalid_argument("type mapping out of range");
    return (from << 23) | (to << 16);
}

}  // namespace
}  // namespace quillon

// Returns the single CLogName for a text, made on its first request and kept for the whole
// process, so callers may store its address.
const CLogName& keptLogName(std::u16string_view text) {
    static std::mutex lock;
    // Never freed: a book may use a kept name during the exit's static destructors. The
    // keys view the names' own texts, which stay where they are.
    static auto* kept = new std::unordered_map<std::u16string_view, CLogName>;
    // Books on several threads may intern names at the same time.
    std::lock_guard<std::mutex> hold(lock);
    auto it = kept->find(text);
    if (it == kept->end()) {
        CLogName name(text);
        // Elements of an unordered_map stay in place when it grows, so the returned reference
        // stays valid.
        it = kept->emplace(std::u16string_view(name.str()), std::move(name)).first;
    }
    return it->second;
}

namespace quillon {
namespace {

class CLogBook final : public CIaCounted<CModuleLogBook> {
public:
    CLogBook(CIaRef<IMessageLib> lib, const CLogSink& sink, const iastring& libName, const iastring& className)
        : m_lib(std::move(lib)), m_sink(sink), m_direct(*m_lib, m_names.className) {
        setLibName(libName);
        setClassName(className);
    }

    void setLibName(std::u16string_view v) override { set(m_names.lib, v); }
    iastring getLibName() const override { return *m_names.lib; }
    void setClassName(std::u16string_view v) override { set(m_names.className, v); }
    iastring getClassName() const override { return *m_names.className; }
    void setFunctionName(std::u16string_view v) override { set(m_names.function, v); }
    iastring getFunctionName() const override { return *m_names.function; }
    void setSourceFile(std::u16string_view v) override { set(m_names.file, v); }
    iastring getSourceFile() const override { return *m_names.file; }
    CLogBookNames names() const override { return m_names; }
    void setNames(const CLogBookNames& n) override { m_names = n; }
    // Points at the caller's names without copying or interning them, so they must live as long as
    // the book uses them.
    void enter(const CLogName& file, const CLogName& function) override {
        m_names.file = &file;
        m_names.function = &function;
    }

    void setParameters(iastringlist p) override {
        m_params = std::move(p);
        // A new list drops the streamed text, whose placeholder slot belonged to the old list.
        m_streamed.reset();
    }
    const iastringlist& getParameters() const override { return m_params; }
    void clearParameters() override {
        m_params.clear();
        m_streamed.reset();
    }
    void addParameter(const iastring& p) override { m_params.push_back(p); }
    void addStreamedParameter(std::shared_ptr<const IStreamedText> text) override {
        // The streamed text takes an empty placeholder at the end of the list; its index goes with
        // the message, so the sink knows which parameter it stands for.
        m_streamedIndex = m_params.size();
        m_params.emplace_back();
        m_streamed = std::move(text);
    }

    bool tracing() const override { return m_sink.tracing(); }
    void trace(const iastring& text, int line) override {
        if (!m_sink.tracing()) return;
        write(entry(CLogEntry::TRACE, text, line));
    }
    void log(iastring text, int line) override { write(entry(CLogEntry::LOG, std::move(text), line)); }
    void logUtf8(std::string text, int line) override {
        CLogEntry e = entry(CLogEntry::LOG, iastring(), line);
        e.utf8 = std::move(text);
        write(std::move(e));
    }
    void message(std::u16string_view id, int kind, int line) override {
        int mapped = applyMapping(m_mapping, kind);
        // Kinds are checked after mapping, so trace messages are written only while tracing. For
        // example, a mapping from info to trace hides info messages unless tracing is on.
        if (mapped != KIND_TRACE || m_sink.tracing()) {
            CLogEntry e = entry(CLogEntry::MESSAGE, u"", line);
            e.kind = mapped;
            e.id = name(id);
            e.params = std::move(m_params);
            e.streamed = std::move(m_streamed);
            e.streamedIndex = m_streamedIndex;
            write(std::move(e));
        }
        // Parameters are cleared even when nothing was written, so the next message never inherits
        // them.
        m_params.clear();
        m_streamed.reset();
    }
    void setMessageKind(int kind) override { m_kind = kind; }
    int getMessageKind() const override { return m_kind; }
    void messageWithCurrentKind(std::u16string_view id, int line) override { message(id, m_kind, line); }

    void openSection() override { ++m_depth; }
    void closeSection() override {
        // An extra close is ignored, so the depth never goes below 0.
        if (m_depth > 0) --m_depth;
    }

    void setTypeMapping(int mapping) override { m_mapping = mapping; }
    int getTypeMapping() const override { return m_mapping; }
    void setTypeMapping(int from, int to) override { m_mapping = encodePair(from, to); }
    // setTypeMapping(from, to) drops the low flag bits, while this keeps them and replaces only
    // the pair.
    void addTypeMapping(int from, int to) override { m_mapping = (m_mapping & 0xffff) | encodePair(from, to); }

    ITransactionManager& transactionManager() override {
        if (auto* tm = m_lib->transactionManager()) {
            // A buffered chain is given this book's class now, so its close record names the book
            // that asked last.
            if (auto* b = dynamic_cast<CBufferedLib*>(tm)) b->setClassName(*m_names.className);
            return *tm;
        }
        // A chain without a manager, such as the Timestamp-then-sink chain, gets one that writes
        // into this book's chain.
        return m_direct;
    }

private:
    CLogEntry entry(CLogEntry::Type type, iastring text, int line) {
        CLogEntry e;
        e.type = type;
        e.text = std::move(text);
        e.line = line;
        e.className = *m_names.className;
        e.functionName = *m_names.function;
        e.sourceFile = *m_names.file;
        e.depth = m_depth;
        return e;
    }
    void write(CLogEntry&& e) { m_lib->write(std::move(e)); }
    const CLogName& name(std::u16string_view text) {
        // Ids are looked up in the book's own store of recent names rather than the process-wide
        // table; an empty id gets a default CLogName.
        return m_recent.of(text, [](std::u16string_view t) { return t.empty() ? CLogName() : CLogName(t); });
    }
    // A name given as text is a kept one too: a saved name's address stays good.
    void set(const CLogName*& slot, std::u16string_view text) {
        // Setting the same text again skips the shared table and its lock.
        if (*slot == text) return;
        // Empty text points at the shared empty name rather than an interned one.
        slot = text.empty() ? &kNoName : &keptLogName(text);
    }

    CIaRef<IMessageLib> m_lib;
    const CLogSink& m_sink;
    // The message ids, each held once while it is in use.
    CRecentByText<CLogName> m_recent;
    static inline const CLogName kNoName;
    CLogBookNames m_names{&kNoName, &kNoName, &kNoName, &kNoName};
    iastringlist m_params;
    std::shared_ptr<const IStreamedText> m_streamed;
    std::size_t m_streamedIndex = 0;
    int m_kind = KIND_INFO;
    int m_mapping = TM_NONE;
    int m_depth = 0;
    CDirectTransactions m_direct;
};

class CMessageLibFactory final : public IMessageLibFactory {
public:
    explicit CMessageLibFactory(CLogSink& sink) : m_sink(sink) {}
    CIaRef<IMessageLib> createMessageLib(const iastring& kind, CIaRef<IMessageLib> next) override {
        // With no next link, each call makes its own CSinkLib over the shared sink.
        if (!next) next = CIaRef<IMessageLib>(new CSinkLib(m_sink));
        if (kind == u"Timestamp") return CIaRef<IMessageLib>(new CTimestampLib(next));
        if (kind == u"Buffered") return CIaRef<IMessageLib>(new CBufferedLib(next));
        // Any other kind, including an empty one, throws.
        throw EMessageLibFactory(u"unknown message library kind: " + kind);
    }
    CIaRef<CModuleLogBook> createLogBook(CIaRef<IMessageLib> lib, const iastring& libName, const iastring& className) override {
        // A book given no chain gets a Timestamp chain that ends in the sink.
        if (!lib) lib = createMessageLib(u"Timestamp", nullptr);
        return CIaRef<CModuleLogBook>(new CLogBook(std::move(lib), m_sink, libName, className));
    }

private:
    CLogSink& m_sink;
};

}  // namespace

std::unique_ptr<IMessageLibFactory> makeMessageLibFactory(CLogSink& sink) {
    return std::make_unique<CMessageLibFactory>(sink);
}

}  // namespace quillon
