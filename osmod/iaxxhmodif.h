// Module helpers: exceptions, trace scopes, switches, type-mapping guards, the binding
// base with its sorted dispatch table, argument getters and call wrappers.
#pragma once

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/errtext.h"
#include "host/exceptions.h"
#include "host/kdb.h"
#include "host/moobjects.h"
#include "host/msglib.h"
#include "host/registry.h"
#include "host/strings.h"
#include "host/syslib.h"
#include "osmod/methodkit.h"

// ---- exceptions -------------------------------------------------------------------------

class EModule : public EQuillonException {
public:
    using EQuillonException::EQuillonException;
};

// A method that would change the system, called in a preview.
class EPreviewRefused : public EModule {
public:
    using EModule::EModule;
};

class EBadModuleArgumentType : public EModule {
public:
    EBadModuleArgumentType() : EModule(u"Bad argument type in module call.") {}
};

// The older table classes abort a step with these after the failure message is logged.
struct EIaOsExecutes {};
struct EIaOsAccounts {};
struct EIaOsNodes {};
struct EIaOsMount {};
struct EIaOsAdaptions {};
struct EIaOsHosts {};
struct EIaOsCheck {};
struct EIaOsCheckJava {};

class EIaOsPorts : public EQuillonException {
public:
    using EQuillonException::EQuillonException;
};
class EIaOsTORMEX : public EQuillonException {
public:
    using EQuillonException::EQuillonException;
};
class EIaRunAsUser : public EQuillonException {
public:
    using EQuillonException::EQuillonException;
};
class EIaRessourceManager : public EQuillonException {
public:
    using EQuillonException::EQuillonException;
};

// ---- tracing ----------------------------------------------------------------------------

// Saves the log book's context on entry and puts it back on every exit, exceptions too.
// Every row passes several: the names are saved and put back as addresses, nothing copied.
class CTraceScope {
public:
    // Names kept for the life of the process (keptLogName), as KTRACE makes them.
    CTraceScope(CModuleLogBook& book, const CLogName* file, const CLogName* signature, int line,
                const char16_t* begin, const char16_t* end, bool section);
    // The same from texts, which the book finds among the kept names.
    CTraceScope(CModuleLogBook& book, std::u16string_view file, std::u16string_view signature, int line,
                const char16_t* begin, const char16_t* end, bool section);
    ~CTraceScope();
    CTraceScope(const CTraceScope&) = delete;
    CTraceScope& operator=(const CTraceScope&) = delete;

private:
    void opened(const char16_t* begin, int line);
    CModuleLogBook& m_book;
    const char16_t* m_end;
    bool m_section;
    int m_mapping, m_kind;
    CLogBookNames m_names;
    iastringlist m_params;
};

#define KTRACE_FUNCTION(book, file, sig) \
    CTraceScope kTraceScope_((book), (file), (sig), __LINE__, u"begin of function", u"end of function", false)
#define KTRACE_SECTION(book, file, sig) \
    CTraceScope kTraceScope_((book), (file), (sig), __LINE__, u"begin of function", u"end of function", true)

// ---- environment switches ---------------------------------------------------------------

enum class eSwitchFamily { MODULE, CHECK };
// Only the existence of the variables counts, read anew on every call.
bool isClassEnabled(const char* className, eSwitchFamily family = eSwitchFamily::MODULE);

// ---- type mapping -----------------------------------------------------------------------

class CTypeMappingBackup {
public:
    explicit CTypeMappingBackup(CModuleLogBook& book) : m_book(book), m_saved(book.getTypeMapping()) {}
    ~CTypeMappingBackup() { m_book.setTypeMapping(m_saved); }
    CTypeMappingBackup(const CTypeMappingBackup&) = delete;
    CTypeMappingBackup& operator=(const CTypeMappingBackup&) = delete;

protected:
    CModuleLogBook& m_book;

private:
    int m_saved;
};

class CUseTypeMapping : public CTypeMappingBackup {
public:
    enum ePairMode { REPLACE, ADD };
    CUseTypeMapping(CModuleLogBook& book, int mapping) : CTypeMappingBackup(book) { book.setTypeMapping(mapping); }
    CUseTypeMapping(CModuleLogBook& book, int from, int to, ePairMode mode = REPLACE) : CTypeMappingBackup(book) {
        if (mode == REPLACE) book.setTypeMapping(from, to);
        else book.addTypeMapping(from, to);
    }
};

// ---- the per-object message set-up ------------------------------------------------------

// "Timestamp" over "Buffered", a log book for the class, the buffered library's transactions.
class CModuleMessages {
public:
    CModuleMessages(const iastring& libName, const iastring& className);
    CModuleLogBook& logBook() { return *m_book; }
    ITransactionManager& transactions() { return m_book->transactionManager(); }

private:
    CIaRef<IMessageLib> m_buffered, m_timestamp;
    CIaRef<CModuleLogBook> m_book;
};

// Host services as the classes reach them.
class CBasicModuleHelper {
public:
    virtual ~CBasicModuleHelper() = default;
    virtual void* getSimpleKDB() { return CMoObjects::getSimpleKDB(); }
    virtual IKdbClient& getKeyDBClient() { return CMoObjects::getKeyDBClient(); }
    virtual IMessageLibFactory& getMessageLibFactory() { return CMoObjects::getMessageLibFactory(); }
    virtual ISimpleMessageDictionary& getSimpleMessageDictionary() { return CMoObjects::getSimpleMessageDictionary(); }
    virtual ISyslibFactory& getSyslibFactory() { return CMoObjects::getSyslibFactory(); }
    virtual IIaPropertyManager& getPropertyManager() { return CMoObjects::getPropertyManager(); }
    virtual CModuleLogBook& getLogBook() = 0;
    virtual ITransactionManager& getTransactionManager() { return getLogBook().transactionManager(); }
    IGui& getGui() { return CMoObjects::getGui(); }
};

// ---- the binding base -------------------------------------------------------------------

// A class's binding: its own message set-up, the sorted method table and the script entry
// points. `Connect` supplies kClassName, kConnectName, kSourceFile and dispatchTable().
template <class Connect>
class CConnectBase : public IModBase, public CBasicModuleHelper {
public:
    using Method = iastring (Connect::*)(const args_t&);
    struct Entry {
        const char* name;
        Method method;
        bool secretResult;  // traced as "*..."
    };

    CModuleLogBook& getLogBook() override { return m_messages.logBook(); }
    CModuleLogBook& logBook() { return m_messages.logBook(); }
    ITransactionManager& transactions() { return m_messages.transactions(); }

    iastring callMemberFunction(const iastring& name, const args_t& args) override {
        KTRACE_FUNCTION(logBook(), Connect::kSourceFile, callSignature());
        if (logBook().tracing()) logBook().trace(u"parameter(s): name=" + name, __LINE__);
        if (const Entry* e = find(name)) {
            iastring result = (static_cast<Connect*>(this)->*(e->method))(args);
            if (logBook().tracing()) logBook().trace(u"return value: " + (e->secretResult ? u"*..." : result), __LINE__);
            return result;
        }
        logBook().addParameter(name);
        logBook().addParameter(Connect::kClassName);
        logBook().message(u"modlib.noSuchModuleFunction", KIND_ERROR, __LINE__);
        iastring text = getSimpleMessageDictionary().getMessage(u"modlib.noSuchModuleFunction", {name, Connect::kClassName});
        getGui().errorOutput(text);
        throw std::domain_error(quillon::toUtf8(text));
    }

    bool existMemberFunction(const iastring& name, const args_t& args) override {
        (void)args;
        KTRACE_FUNCTION(logBook(), Connect::kSourceFile, existSignature());
        if (logBook().tracing()) logBook().trace(u"parameter(s): name=" + name, __LINE__);
        bool found = find(name) != nullptr;
        if (logBook().tracing()) logBook().trace(found ? u"return value: true" : u"return value: false", __LINE__);
        return found;
    }

    std::vector<const char*> memberFunctionNames() const override {
        std::vector<const char*> out;
        for (const auto& e : Connect::dispatchTable()) out.push_back(e.name);
        return out;
    }

    // The table run of a TABLE method; only table classes have one.
    virtual iastring runTableMode(const char16_t* mode, const char16_t* signature, const args_t& args) {
        (void)mode;
        (void)signature;
        (void)args;
        throw std::logic_error("a table method in a class without a table");
    }

protected:
    // A preview changes nothing: a method that would is refused, by name, so a script can
    // catch it or guard the call with property("QUILLON_PREVIEW").
    void refuseInPreview(const char16_t* method) {
        if (!CMoObjects::getPreview().active()) return;
        throw EPreviewRefused(iastring(Connect::kClassName) + u"." + method +
                              u" changes the system and is not run in a preview");
    }

    CConnectBase() : m_messages(u"kestrum", Connect::kClassName) {
        iastring sig = iastring(Connect::kConnectName) + u"::" + Connect::kConnectName + u"()";
        CTraceScope scope(logBook(), Connect::kSourceFile, sig, __LINE__, u"begin of constructor",
                          u"end of constructor", true);
        logBook().setClassName(Connect::kClassName);
        logBook().setLibName(u"kestrum");
    }
    ~CConnectBase() override { transactions().closeTransaction(0); }

    // Switch test for this class.
    static bool enabled(eSwitchFamily family = eSwitchFamily::MODULE) {
        static const std::string name = quillon::toUtf8(Connect::kClassName);
        return isClassEnabled(name.c_str(), family);
    }

    // The dispatch table is sorted bytewise once, where it is built.
    static std::vector<Entry> sortedTable(std::vector<Entry> t) {
        std::sort(t.begin(), t.end(), [](const Entry& a, const Entry& b) { return std::strcmp(a.name, b.name) < 0; });
        return t;
    }

private:
    static const Entry* find(const iastring& name) {
        const auto& t = Connect::dispatchTable();
        std::string n = quillon::toUtf8(name);
        auto it = std::lower_bound(t.begin(), t.end(), n.c_str(),
                                   [](const Entry& e, const char* key) { return std::strcmp(e.name, key) < 0; });
        return (it != t.end() && std::strcmp(it->name, n.c_str()) == 0) ? &*it : nullptr;
    }
    static const iastring& callSignature() {
        static const iastring s =
            u"iastring " + iastring(Connect::kConnectName) + u"::callMemberFunction(iastring const& name, args_t const& args)";
        return s;
    }
    static const iastring& existSignature() {
        static const iastring s =
            u"bool " + iastring(Connect::kConnectName) + u"::existMemberFunction(iastring const& name, args_t const& args)";
        return s;
    }

    CModuleMessages m_messages;
};

// Declares a binding class from its one method list (see methodkit.h), e.g.
//   #define CIAOSCHECK_METHODS(X) X(checkIf, ARGS) X(abortInstallation, ARGS) X(wait, ARGS)
//   KESTRUM_CONNECT(CIaOsCheck, u"iaxxcldap", CIAOSCHECK_METHODS)
#define KESTRUM_CONNECT(Class, File, METHODS)                                    \
    class Class##Connect : public CConnectBase<Class##Connect> {                 \
    public:                                                                      \
        static constexpr const char16_t* kClassName = u## #Class;                \
        static constexpr const char16_t* kConnectName = u## #Class "Connect";    \
        static constexpr const char16_t* kSourceFile = File;                     \
        static const std::vector<Entry>& dispatchTable() {                       \
            /* unused by a class without script methods (a field check) */      \
            using ThisConnect [[maybe_unused]] = Class##Connect;                 \
            static const std::vector<Entry> table = sortedTable({METHODS(KESTRUM_ENTRY)}); \
            return table;                                                        \
        }                                                                        \
        METHODS(KESTRUM_WRAPPER)                                                 \
                                                                                 \
    protected:                                                                   \
        METHODS(KESTRUM_PURE)                                                    \
    };

// ---- argument getters and call wrappers -------------------------------------------------

// The bad-argument report of every getter and parameter reader: [key, value, context] with
// utlmod.badArgumentType and then utlmod.<specific>, both kind 103; throws
// EBadModuleArgumentType.
[[noreturn]] void reportBadArgument(CModuleLogBook& book, const iastring& key, const iastring& value,
                                    const iastring& context, const char16_t* specific);

// What the newer classes add: named-argument getters that report a bad value and the two
// call wrappers with uniform error reporting.
class CModuleInterfaceHelperBase {
public:
    virtual ~CModuleInterfaceHelperBase() = default;
    virtual CModuleLogBook& helperLogBook() = 0;

    bool getOptionalStringArgument(const args_t& args, const iastring& key, iastring& out);
    bool getOptionalStringListArgument(const args_t& args, const iastring& key, iastringlist& out);
    bool getOptionalULongArgument(const args_t& args, const iastring& key, unsigned long& out, const iastring& context);
    bool getOptionalULongListArgument(const args_t& args, const iastring& key, std::vector<unsigned long>& out,
                                      const iastring& context);
    bool getOptionalBoolArgument(const args_t& args, const iastring& key, bool& out, const iastring& context);

    // Runs an argument reading; a bad value, reported already, leaves as the class's own
    // exception E carrying the report's text.
    template <class E, class F>
    auto readAs(F read) -> decltype(read());
    // badArgument, leaving as E.
    template <class E>
    [[noreturn]] void rejectAs(const iastring& key, const iastring& value, const iastring& context, const char16_t* specific);

protected:
    // Reports utlmod.badArgumentType and utlmod.<specific>; throws EBadModuleArgumentType.
    [[noreturn]] void badArgument(const iastring& key, const iastring& value, const iastring& context, const char16_t* specific);
    // Runs `op`, logging host-service failures; rethrows after closing the transaction with 1.
    template <class F>
    iastring executeModuleCall(F op);
    // Never throws: type mapping 273 for the call, "false" after any exception.
    template <class F>
    iastring executeModuleCallNoBreak(F op);

    // A preview: steps say what they would do and do nothing.
    static bool previewing() { return CMoObjects::getPreview().active(); }
    // Reports for `row` (0: a step of named arguments) the plan `judge` makes, changing
    // nothing. A failure it reports (a warning in a preview) and throws becomes a FAIL
    // plan of `action` on `target`.
    template <class F>
    void reportPlan(long row, const iastring& action, const iastring& target, F judge);

private:
    iastring m_badArgumentText;
};

template <class E>
void CModuleInterfaceHelperBase::rejectAs(const iastring& key, const iastring& value, const iastring& context,
                                          const char16_t* specific) {
    try {
        badArgument(key, value, context, specific);
    } catch (const EBadModuleArgumentType&) {
        throw E(m_badArgumentText);
    }
}

template <class E, class F>
auto CModuleInterfaceHelperBase::readAs(F read) -> decltype(read()) {
    try {
        return read();
    } catch (const EBadModuleArgumentType&) {
        throw E(m_badArgumentText);
    }
}

template <class F>
void CModuleInterfaceHelperBase::reportPlan(long row, const iastring& action, const iastring& target, F judge) {
    CModuleLogBook& book = helperLogBook();
    CPlan plan;
    CUseTypeMapping mapping(book, KIND_ERROR, KIND_WARNING);
    try {
        plan = judge();
    } catch (...) {
        // The step's own report is the reason; it reaches the log at the transaction's close.
        book.transactionManager().closeTransaction(0);
        plan = CPlan{CPlan::FAIL, action, target, CMoObjects::lastWarningMessage()};
    }
    book.transactionManager().closeTransaction(0);
    CMoObjects::getPreview().report(book.getClassName(), row, plan);
}

template <class F>
iastring CModuleInterfaceHelperBase::executeModuleCall(F op) {
    CModuleLogBook& book = helperLogBook();
    KTRACE_SECTION_HERE(book);
    iastring result = u"false";
    try {
        CMoObjects::getKeyDBClient().attachLogBook(&book);
        result = op();
        book.transactionManager().closeTransaction(0);
        return result;
    } catch (const EKdException& e) {
        book.addParameter(e.getText());
        book.message(u"utlmod.keyDbAccessFailed", KIND_ERROR, __LINE__);
        book.transactionManager().closeTransaction(1);
        throw;
    } catch (const EMessageLibFactory& e) {
        book.addParameter(e.getText());
        book.message(u"utlmod.msglibCallFailed", KIND_ERROR, __LINE__);
        book.transactionManager().closeTransaction(1);
        throw;
    } catch (const ESyException& e) {
        // The message names the OS's reason; the line before names the call and the path.
        book.log(e.getText(), __LINE__);
        book.addParameter(quillon::fromUtf8(quillon::errnoText(e.error())));
        book.message(u"utlmod.syslibCallFailed", KIND_ERROR, __LINE__);
        book.transactionManager().closeTransaction(1);
        throw;
    } catch (...) {
        book.transactionManager().closeTransaction(1);
        throw;
    }
}

template <class F>
iastring CModuleInterfaceHelperBase::executeModuleCallNoBreak(F op) {
    CModuleLogBook& book = helperLogBook();
    KTRACE_SECTION_HERE(book);
    CUseTypeMapping mapping(book, TM_NOBREAK);
    iastring result = u"false";
    try {
        CMoObjects::getKeyDBClient().attachLogBook(&book);
        result = op();
    } catch (...) {
        result = u"false";
    }
    book.transactionManager().closeTransaction(0);
    return result;
}

template <class T>
class CModuleInterfaceHelper : public CModuleInterfaceHelperBase {
public:
    CModuleLogBook& helperLogBook() override { return static_cast<T*>(this)->logBook(); }
};

// The unified diffs of planned edits of files, for a plan's details (after a line break):
// a line holding one of `secrets` (clear values of the row) is shown as "*...".
iastring planDiffs(const std::vector<CSyFileEdit>& edits, const iastringlist& secrets = {});

// Reads the class's table run arguments.
iastring whereClauseArgument(const args_t& args);
iastring breakOnErrorArgument(const args_t& args);
