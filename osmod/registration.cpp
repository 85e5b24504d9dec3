// Load-time registration: one factory per class, in the fixed order of the module. All
// live in this one unit so their construction (and reverse destruction) order is defined.
#include "host/registry.h"
#include "osmod/iaxxbexecu.h"
#include "osmod/iaxxbfile.h"
#include "osmod/iaxxbldap.h"
#include "osmod/iaxxbnodes.h"

namespace {

template <class T>
class CRegableClassFactory final : public CGenericRegableClassFactory {
public:
    explicit CRegableClassFactory(const iastring& comment)
        : CGenericRegableClassFactory({T::kClassName, u"kestrum maintainers", u"642", comment, u"kestrum"}) {
        registerClass();
    }
    ~CRegableClassFactory() override { destroyInstance(); }
    IModBase* createInstance() override {
        if (!m_instance) m_instance = new T;
        return m_instance;
    }
    void destroyInstance() override {
        delete m_instance;
        m_instance = nullptr;
    }

private:
    T* m_instance = nullptr;
};

CRegableClassFactory<CIaOsExecutes> g_executes(u"\n");
CRegableClassFactory<CIaOsNodes> g_nodes(u"\n");
CRegableClassFactory<CIaOsCheck> g_check(u"This module checks strings using patterns\n");
CRegableClassFactory<CIaOsFile> g_file(u"\n");

}  // namespace
