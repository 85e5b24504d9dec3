// What every script object model shares: handle tables over the system library's objects,
// the record and list result texts, enumeration texts, the named-parameter readers, the
// iterator protocol and the iterator adapter for lists handed to the library. The classes
// repeat nothing of it; each method reads its parameters, looks its objects up, calls the
// library once and writes the answer with these pieces.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/iastring.h"
#include "host/exceptions.h"
#include "host/msglib.h"
#include "host/strings.h"
#include "host/syslib.h"
#include "host/unknown.h"

// ---- result texts -----------------------------------------------------------------------

inline iastring boolText(bool value) { return value ? u"true" : u"false"; }

// "[{key:"value",...,}][0]": a script expression for an object, entries in code-unit order
// of their keys, every value a quoted string. Keys are the code's own identifier names.
using CRecordEntries = std::vector<std::pair<iastring, iastring>>;
iastring recordString(CRecordEntries entries);
// "["e1","e2",]": a script array literal of quoted strings.
iastring listString(const iastringlist& elements);

// A number as the standard stream writes a double with this precision: general format,
// trailing zeros dropped, exponent form for very large or small values (1536.5, 1.5e+06).
iastring doubleText(double value, int significantDigits = 6);

// A script program whose value is an object of the pairs, for results too large or too
// free in their names for a record string:
//   function buildObject() {
//     var retval={};
//     retval["name"] = "value";        (one line a pair, both quoted by to_jsstring)
//     return retval;
//   }
//   buildObject();
iastring objectProgram(IIaPIterGeneric<std::pair<iastring, iastring>>& pairs);

// ---- handle tables ----------------------------------------------------------------------

// The element of most tables: one counted reference, empty once its handle is dead.
template <class I>
struct CRefElement {
    CIaRef<I> ref;
};
// Streams and their line iterators also keep the full name of their file, so removing or
// moving a node can find the streams below it.
template <class I>
struct CNamedRefElement {
    CIaRef<I> ref;
    iastring fullName;
};

[[noreturn]] void throwDeadHandle(const char* kind, std::size_t handle);
[[noreturn]] void throwWrongKind(const char* kind, std::size_t handle, const char* wanted);

// Objects a script holds, by position. Positions are never reused and elements never
// removed; an element emptied by clear() keeps its place and its handle stays dead.
// Lookups past the end throw std::out_of_range("vector") and log nothing; a dead handle
// throws std::invalid_argument naming the table's kind and the handle.
template <class I, class Element = CRefElement<I>>
class CHandleTable {
public:
    explicit CHandleTable(const char* kind = "object") : m_kind(kind) {}
    CHandleTable(const CHandleTable&) = delete;
    CHandleTable& operator=(const CHandleTable&) = delete;

    // The new element's handle as decimal text.
    iastring append(Element element) {
        m_elements.push_back(std::move(element));
        return long_to_iastring(static_cast<long long>(m_elements.size() - 1));
    }
    iastring append(CIaRef<I> ref) { return append(Element{std::move(ref)}); }

    I& at(std::size_t handle) const {
        const Element& e = element(handle);
        if (!e.ref) throwDeadHandle(m_kind, handle);
        return *e.ref;
    }
    CIaRef<I> ref(std::size_t handle) const { return CIaRef<I>(&at(handle)); }
    // The object as one of its kinds (a node as a directory, file or link); anything else
    // is reported instead of being handed to the library.
    template <class J>
    J& as(std::size_t handle, const char* wanted) const {
        J* p = dynamic_cast<J*>(&at(handle));
        if (!p) throwWrongKind(m_kind, handle, wanted);
        return *p;
    }

    // Range-checked, whether empty or not.
    Element& element(std::size_t handle) {
        if (handle >= m_elements.size()) throw std::out_of_range("vector");
        return m_elements[handle];
    }
    const Element& element(std::size_t handle) const {
        if (handle >= m_elements.size()) throw std::out_of_range("vector");
        return m_elements[handle];
    }
    // Releases the element's reference (and whatever else it keeps); the handle is dead.
    void clear(std::size_t handle) { element(handle) = Element{}; }

    std::size_t size() const { return m_elements.size(); }
    auto begin() { return m_elements.begin(); }
    auto end() { return m_elements.end(); }

private:
    const char* m_kind;
    std::vector<Element> m_elements;
};

// ---- enumerations -----------------------------------------------------------------------

template <class E>
struct CEnumName {
    E value;
    const char16_t* name;
};

// A whole-value enumeration or a set of flags, by the name that failure messages give it.
template <class E>
struct CEnumTable {
    const char16_t* typeName;  // e.g. u"eNodeType"
    std::span<const CEnumName<E>> names;
    bool exactCase = false;    // whole values only: compare as written instead of lower-cased
};

[[noreturn]] void conversionFromStringFailed(CModuleLogBook& book, const char16_t* typeName, const iastring& text);
[[noreturn]] void conversionToStringFailed(CModuleLogBook& book, const char16_t* typeName, long long value);

// The first name equal to `text` (both lower-cased unless exactCase). No match logs
// modlib.conversionFromStringFailed [typeName, text] (kind 103) and throws
// std::runtime_error("conversion error").
template <class E>
E enumFromText(CModuleLogBook& book, const CEnumTable<E>& table, const iastring& text) {
    const iastring key = table.exactCase ? text : stringToLower(text);
    for (const auto& n : table.names)
        if ((table.exactCase ? iastring(n.name) : stringToLower(n.name)) == key) return n.value;
    conversionFromStringFailed(book, table.typeName, text);
}

// The value's name; a value outside the table logs modlib.conversionToStringFailed
// [typeName, value in decimal] and throws std::runtime_error("conversion error").
template <class E>
iastring enumToText(CModuleLogBook& book, const CEnumTable<E>& table, E value) {
    for (const auto& n : table.names)
        if (n.value == value) return n.name;
    conversionToStringFailed(book, table.typeName, static_cast<long long>(value));
}

// Every flag whose lower-cased name occurs anywhere in the lower-cased text, or'ed; text
// that names no flag gives 0. Never fails.
template <class E>
E flagsFromText(const CEnumTable<E>& table, const iastring& text) {
    const iastring lower = stringToLower(text);
    unsigned long long bits = 0;
    for (const auto& n : table.names)
        if (lower.find(stringToLower(n.name)) != iastring::npos) bits |= static_cast<unsigned long long>(n.value);
    return static_cast<E>(bits);
}

// The names of the set flags in table order joined by "|"; a name stands for all of its
// bits, so a combined entry (READ|WRITE|EXECUTE as FULL) appears when all are set and
// names of 0 never appear. Bits no name covers are left out; no flag at all gives `none`.
template <class E>
iastring flagsToText(const CEnumTable<E>& table, E value, const char16_t* none = u"") {
    const auto bits = static_cast<unsigned long long>(value);
    iastring out;
    for (const auto& n : table.names) {
        const auto v = static_cast<unsigned long long>(n.value);
        if (v == 0 || (bits & v) != v) continue;
        if (!out.empty()) out += u'|';
        out += n.name;
    }
    return out.empty() ? iastring(none) : out;
}

// ---- named parameters -------------------------------------------------------------------

// Each reader takes the class's log book, the call's arguments and the parameter's name.
// A missing or malformed number or enumeration is a bad argument: utlmod.badArgumentType
// and a specific id (argumentRequired, numberRequired, integerRequired, boolRequired) with
// [name, value, the log book's current function], kind 103, then EBadModuleArgumentType.
[[noreturn]] void badParameter(CModuleLogBook& book, const iastring& name, const iastring& value, const char16_t* specific);
// The argument's text, or nullptr when it is missing.
const iastring* findParameter(const args_t& args, const char16_t* name);

// Missing: `fallback`.
iastring readString(CModuleLogBook& book, const args_t& args, const char16_t* name, const char16_t* fallback = u"");
// Missing: a bad argument (argumentRequired).
iastring readRequiredString(CModuleLogBook& book, const args_t& args, const char16_t* name);
// Optionally signed decimal (the host's iastring_to_long).
long long readLong(CModuleLogBook& book, const args_t& args, const char16_t* name);
// Decimal without a minus sign.
unsigned long long readUnsigned(CModuleLogBook& book, const args_t& args, const char16_t* name);
// A position in a handle table: read as readLong; a negative number becomes a huge
// position, so the lookup reports it as beyond the end.
std::size_t readHandle(CModuleLogBook& book, const args_t& args, const char16_t* name);
// The host's truth words; an empty text counts as true, and so does a missing one (it reads
// as empty).
bool readBool(CModuleLogBook& book, const args_t& args, const char16_t* name);

// The values of every argument whose name begins with PREFIX ("groups", "groups2",
// "groupsAdmin" ...), in byte order of the names; none: an empty list.
iastringlist readPrefixed(CModuleLogBook& book, const args_t& args, const char16_t* prefix);
// Missing: `fallback` when given, else a bad argument. A text outside the table: as
// enumFromText.
template <class E>
E readEnum(CModuleLogBook& book, const args_t& args, const char16_t* name, const CEnumTable<E>& table,
           const char16_t* fallback = nullptr) {
    const iastring* v = findParameter(args, name);
    if (!v && !fallback) badParameter(book, name, iastring(), u"argumentRequired");
    return enumFromText(book, table, v ? *v : iastring(fallback));
}
// Missing: `fallback` when given, else a bad argument.
template <class E>
E readFlags(CModuleLogBook& book, const args_t& args, const char16_t* name, const CEnumTable<E>& table,
            const char16_t* fallback = nullptr) {
    const iastring* v = findParameter(args, name);
    if (!v && !fallback) badParameter(book, name, iastring(), u"argumentRequired");
    return flagsFromText(table, v ? *v : iastring(fallback));
}

// ---- iterator protocol ------------------------------------------------------------------

// The is-done, next and get methods of every iterator kind. Named apart from the script
// methods, which a class's members would otherwise hide.
template <class It, class El>
iastring iterIsDone(const CHandleTable<It, El>& iterators, std::size_t handle) {
    return boolText(iterators.at(handle).isDone());
}
template <class It, class El>
iastring iterNext(const CHandleTable<It, El>& iterators, std::size_t handle) {
    iterators.at(handle).next();
    return u"ok";
}
// Iterators over texts: the current text.
template <class El>
iastring iterGet(const CHandleTable<ISyIterator<iastring>, El>& iterators, std::size_t handle) {
    return iterators.at(handle).get();
}
// Iterators over objects: the current object appended to its own table, anew at each call.
template <class T, class El, class TEl>
iastring iterAppendCurrent(const CHandleTable<ISyIterator<CIaRef<T>>, El>& iterators, std::size_t handle,
                           CHandleTable<T, TEl>& objects) {
    return objects.append(iterators.at(handle).get());
}

// ---- message transactions ---------------------------------------------------------------

// For an object model whose every script call ends its message transaction: flag 0 after a
// normal call, flag 1 when an exception leaves it, which passes on unchanged.
template <class Connect>
class CTransactionPerCall : public Connect {
public:
    iastring callMemberFunction(const iastring& name, const args_t& args) override {
        try {
            iastring result = Connect::callMemberFunction(name, args);
            this->transactions().closeTransaction(0);
            return result;
        } catch (...) {
            this->transactions().closeTransaction(1);
            throw;
        }
    }
};

// ---- the Windows-error report ----------------------------------------------------------

// The system's text for the error code of a ported Windows call: strerror for an errno,
// Windows' own text for 1813 (no version resource), else "Unknown, try 'net helpmsg N'".
iastring systemErrorText(int code);
// syslib.NT.generic [function, call site, code, its text, argument] with `kind`.
void logSystemError(CModuleLogBook& book, int kind, const iastring& function, long site, int code,
                    const iastring& argument);
// Runs one step of a ported Windows call; a library failure is reported as the call's
// failure (kind 103) and passes on unchanged.
template <class F>
auto portedCall(CModuleLogBook& book, const char16_t* function, long site, const iastring& argument, F step)
    -> decltype(step()) {
    try {
        return step();
    } catch (const ESyException& e) {
        logSystemError(book, KIND_ERROR, function, site, e.error(), argument);
        throw;
    }
}

// ---- counted objects of the module ------------------------------------------------------

// IIaUnknown counting for objects the module hands to the library: a new object stands at
// 0, the first counted reference takes it to 1, and dropping from 1 to 0 deletes it. The
// interface's addRef and release answer nothing; refCount() shows the count.
template <class Interface>
using CRefCounted = CIaCounted<Interface>;

// A list of the module's (a range [begin, end)) as the library's generic iterator. Make it
// with makeRef: the library may count it. get() past the end throws std::out_of_range.
template <class It, class T>
class CQuillonIteratorAdapter : public CRefCounted<IIaPIterGeneric<T>> {
public:
    CQuillonIteratorAdapter(It begin, It end) : m_begin(begin), m_end(end), m_current(begin) {}
    void first() override { m_current = m_begin; }
    bool isDone() const override { return m_current == m_end; }
    T get() const override {
        if (isDone()) throw std::out_of_range("iterator is past its last element");
        return T(*m_current);
    }
    void next() override {
        if (!isDone()) ++m_current;
    }

private:
    It m_begin, m_end, m_current;
};
