// An iterator over a vector it owns, for the services' ISyIterator (and, with first(),
// IIaPIterGeneric) answers.
#pragma once

#include <cstddef>
#include <vector>

#include "host/syslib.h"
#include "host/unknown.h"
#include "syslib/oserror.h"

namespace syslib {

// Stands on its first element when new.
template <class T, class Interface = ISyIterator<T>>
class CVectorIterator : public CIaCounted<Interface> {
public:
    explicit CVectorIterator(std::vector<T> items) : m_items(std::move(items)) {}
    bool isDone() const override { return m_pos >= m_items.size(); }
    T get() const override {
        if (isDone()) throwInvalid("iterator is past its last element");
        return m_items[m_pos];
    }
    void next() override {
        if (!isDone()) ++m_pos;
    }

protected:
    std::vector<T> m_items;
    std::size_t m_pos = 0;
};

template <class T>
CIaRef<ISyIterator<T>> makeVectorIterator(std::vector<T> items) {
    return CIaRef<ISyIterator<T>>(new CVectorIterator<T>(std::move(items)));
}

}  // namespace syslib
