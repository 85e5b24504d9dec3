// Counted references: intrusive, held in one small smart pointer.
#pragma once

#include <cstddef>
#include <utility>

class IIaUnknown {
public:
    virtual void addRef() = 0;
    virtual void release() = 0;

protected:
    virtual ~IIaUnknown() = default;
};

// Base for objects handed out as counted references; starts at zero, the first
// CIaRef takes it to one, and dropping from one to zero deletes it.
template <class Interface>
class CIaCounted : public Interface {
public:
    void addRef() override { ++m_refs; }
    void release() override {
        if (--m_refs == 0) delete this;
    }
    long refCount() const { return m_refs; }

private:
    long m_refs = 0;
};

template <class T>
class CIaRef {
public:
    CIaRef() = default;
    CIaRef(std::nullptr_t) {}
    CIaRef(T* p) : m_p(p) {
        if (m_p) m_p->addRef();
    }
    CIaRef(const CIaRef& o) : CIaRef(o.m_p) {}
    CIaRef(CIaRef&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class U>
    CIaRef(const CIaRef<U>& o) : CIaRef(o.get()) {}
    ~CIaRef() {
        if (m_p) m_p->release();
    }
    CIaRef& operator=(CIaRef o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

template <class T, class... A>
CIaRef<T> makeRef(A&&... a) {
    return CIaRef<T>(new T(std::forward<A>(a)...));
}

template <class To, class From>
CIaRef<To> refCast(const CIaRef<From>& r) {
    return CIaRef<To>(dynamic_cast<To*>(r.get()));
}
