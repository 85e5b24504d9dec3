/*
 * Keeps one process-wide list of class factories and finds them by name. It holds raw pointers and
 * owns none of them. A generic factory joins the list through registerClass and leaves it in its
 * destructor, but only if it joined. add refuses a second factory with the same name, and find
 * returns the first factory whose name matches, or null.
 */
#include "host/registry.h"

#include <algorithm>
#include <stdexcept>

CClassRegistry& CClassRegistry::instance() {
    static CClassRegistry registry;
    return registry;
}

void CClassRegistry::add(IRegableClassFactory* factory) {
    if (find(factory->name()))
        throw std::invalid_argument("class already registered: " + quillon::toUtf8(factory->name()));
    m_factories.push_back(factory);
}

void CClassRegistry::remove(IRegableClassFactory* factory) {
    m_factories.erase(std::remove(m_factories.begin(), m_factories.end(), factory), m_factories.end());
}

IRegableClassFactory* CClassRegistry::find(const iastring& name) const {
    for (auto* f : m_factories)
        if (f->name() == name) return f;
    return nullptr;
}

CGenericRegableClassFactory::CGenericRegableClassFactory(RegistryData data) : m_data(std::move(data)) {}

CGenericRegableClassFactory::~CGenericRegableClassFactory() {
    if (m_registered) CClassRegistry::instance().remove(this);
}

void CGenericRegableClassFactory::registerClass() {
    CClassRegistry::instance().add(this);
    m_registered = true;
}

// Gives the name, version, library name in parentheses, then "by" and the author.
iastring CGenericRegableClassFactory::print() const {
    return m_data.name + u" " + m_data.version + u" (" + m_data.libName + u") by " + m_data.author;
}
