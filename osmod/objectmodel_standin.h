// STAND-IN for the object-model kit (osmod/objectmodel.h), which is on its way to main.
// Only the pieces the account objects use, under the kit's own names, so that moving over
// is: include osmod/objectmodel.h instead and delete this file. Nothing else may use it.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/msglib.h"
#include "host/strings.h"
#include "host/syslib.h"
#include "host/unknown.h"
#include "osmod/iaxxhmodif.h"

inline iastring boolText(bool value) { return value ? u"true" : u"false"; }

// Objects a script holds, by position; positions are never reused. A position past the end
// (a negative handle is a huge one) throws std::out_of_range("vector") and logs nothing.
template <class I>
class CHandleTable {
public:
    explicit CHandleTable(const char* kind = "object") : m_kind(kind) {}
    CHandleTable(const CHandleTable&) = delete;
    CHandleTable& operator=(const CHandleTable&) = delete;

    // The new element's handle as decimal text.
    iastring append(CIaRef<I> ref) {
        m_elements.push_back(std::move(ref));
        return long_to_iastring(static_cast<long long>(m_elements.size() - 1));
    }
    I& at(std::size_t handle) const {
        if (handle >= m_elements.size()) throw std::out_of_range("vector");
        if (!m_elements[handle]) throw std::invalid_argument(std::string(m_kind) + " handle " + std::to_string(handle) + " is dead");
        return *m_elements[handle];
    }
    // The object as one of its kinds (an account as a user); any other is reported instead
    // of being handed to the library.
    template <class J>
    J& as(std::size_t handle, const char* wanted) const {
        J* p = dynamic_cast<J*>(&at(handle));
        if (!p)
            throw std::invalid_argument(std::string(m_kind) + " handle " + std::to_string(handle) + " is not a " + wanted);
        return *p;
    }
    std::size_t size() const { return m_elements.size(); }

private:
    const char* m_kind;
    std::vector<CIaRef<I>> m_elements;
};

template <class E>
struct CEnumName {
    E value;
    const char16_t* name;
};

template <class E>
struct CEnumTable {
    const char16_t* typeName;  // e.g. u"eAccountType"
    std::span<const CEnumName<E>> names;
    bool exactCase = false;  // compare as written instead of lower-cased
};

[[noreturn]] inline void conversionFailed(CModuleLogBook& book, const char16_t* id, const char16_t* typeName,
                                          const iastring& text) {
    book.setParameters({typeName, text});
    book.message(id, KIND_ERROR, __LINE__);
    throw std::runtime_error("conversion error");
}

// The first name equal to TEXT; none: modlib.conversionFromStringFailed [typeName, text]
// (kind 103) and std::runtime_error("conversion error").
template <class E>
E enumFromText(CModuleLogBook& book, const CEnumTable<E>& table, const iastring& text) {
    const iastring key = table.exactCase ? text : stringToLower(text);
    for (const auto& n : table.names)
        if ((table.exactCase ? iastring(n.name) : stringToLower(n.name)) == key) return n.value;
    conversionFailed(book, u"modlib.conversionFromStringFailed", table.typeName, text);
}

// The value's name; a value outside: modlib.conversionToStringFailed, the same way.
template <class E>
iastring enumToText(CModuleLogBook& book, const CEnumTable<E>& table, E value) {
    for (const auto& n : table.names)
        if (n.value == value) return n.name;
    conversionFailed(book, u"modlib.conversionToStringFailed", table.typeName, long_to_iastring(static_cast<long long>(value)));
}

template <class It>
iastring iterIsDone(const CHandleTable<It>& iterators, std::size_t handle) {
    return boolText(iterators.at(handle).isDone());
}
// Iterators over objects: the current object appended to its own table, anew at each call.
template <class T>
iastring iterAppendCurrent(const CHandleTable<ISyIterator<CIaRef<T>>>& iterators, std::size_t handle,
                           CHandleTable<T>& objects) {
    return objects.append(iterators.at(handle).get());
}

// Every script call of an object model ends its message transaction: flag 0 after a normal
// call, flag 1 when an exception leaves it, which passes on unchanged.
template <class Connect>
class CObjectModel : public Connect {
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
