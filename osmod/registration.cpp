// Load-time registration: one factory per class, in the fixed order of the module. All
// live in this one unit so their construction (and reverse destruction) order is defined.
#include "host/registry.h"
#include "osmod/iaxxbaccou.h"
#include "osmod/iaxxbaccount.h"
#include "osmod/iaxxbadapt.h"
#include "osmod/iaxxbckjav.h"
#include "osmod/iaxxbckno1.h"
#include "osmod/iaxxbexecu.h"
#include "osmod/iaxxbfile.h"
#include "osmod/iaxxbhosts.h"
#include "osmod/iaxxbldap.h"
#include "osmod/iaxxbmount.h"
#include "osmod/iaxxbnetwork.h"
#include "osmod/iaxxbnodes.h"
#include "osmod/iaxxbports.h"
#include "osmod/iaxxbprocess.h"
#include "osmod/iaxxbresmg.h"
#include "osmod/iaxxbrunas.h"
#include "osmod/iaxxbsystm.h"
#include "osmod/iaxxbtorme.h"

namespace {

// Each factory owns at most one instance of T, created on the first createInstance and deleted by
// destroyInstance or the destructor.
template <class T>
class CRegableClassFactory final : public CGenericRegableClassFactory {
public:
    // The base receives the class name, the fixed fields and the comment. registerClass runs
    // inside the constructor, so every class is registered while the globals below are
    // initialised, in their order of definition.
    explicit CRegableClassFactory(const iastring& comment)
        : CGenericRegableClassFactory({T::kClassName, u"kestrum maintainers", u"642", comment, u"kestrum"}) {
        registerClass();
    }
    // The globals are destroyed in reverse order, so g_account's instance is deleted first and
    // g_executes's last.
    ~CRegableClassFactory() override { destroyInstance(); }
    IModBase* createInstance() override {
        // Repeated calls return the same pointer until destroyInstance is called.
        if (!m_instance) m_instance = new T;
        return m_instance;
    }
    void destroyInstance() override {
        // Deleting a null pointer does nothing. Resetting the pointer lets a later createInstance
        // build a fresh instance and keeps the destructor from deleting twice.
        delete m_instance;
        m_instance = nullptr;
    }

private:
    T* m_instance = nullptr;
};

// A comment of just "\n" is used for classes that carry no description.
CRegableClassFactory<CIaOsExecutes> g_executes(u"\n");
CRegableClassFactory<CIaOsAccounts> g_accounts(u"\n");
CRegableClassFactory<CIaOsNodes> g_nodes(u"\n");
CRegableClassFactory<CIaOsMount> g_mount(u"\n");
CRegableClassFactory<CIaOsAdaptions> g_adaptions(u"\n");
CRegableClassFactory<CIaOsPorts> g_ports(u"\n");
CRegableClassFactory<CIaOsHosts> g_hosts(u"\n");
CRegableClassFactory<CIaOsCheck> g_check(u"This module checks strings using patterns\n");
CRegableClassFactory<CIaOsTORMEX> g_tormex(u"\n");
CRegableClassFactory<CIaOsSystem> g_system(u"\n");
CRegableClassFactory<CIaRunAsUser> g_runas(u"\n");
CRegableClassFactory<CIaOsCheckNode> g_checkNode(
    u"This module provides a check function for a directory name typed into an input screen:\n"
    u"the name must be absolute and contain no white space, and the directory must be empty\n"
    u"or not exist yet.\n");
CRegableClassFactory<CIaOsCheckJava> g_checkJava(
    u"This module provides a check function for a Java installation directory: it runs\n"
    u"bin/java -version there and compares the version with the screen row's JAVA_MIN_VERSION\n"
    u"(format X.X.X, the default property); with CHECKJAVAC set, bin/javac must be there too.\n");
CRegableClassFactory<CIaRessourceManager> g_ressources(
    u"The resource manager keeps reservations of resources that the installation has claimed\n"
    u"but not yet created, one row each in the key-database table tRessourceManager (or the\n"
    u"table that TableName names), filled from the structure CRessources: RessourceType (USER,\n"
    u"GROUP, PORT, FSSPACE), RessourceName, RessourceId, ReserveKey and RessourceAttributes\n"
    u"(Freespace in kilobytes for FSSPACE, ServiceProtocol for PORT).\n");
CRegableClassFactory<CIaOsFile> g_file(u"\n");
CRegableClassFactory<CIaOsProcess> g_process(u"\n");
CRegableClassFactory<CIaOsNetwork> g_network(
    u"This class provides the functions needed for the network framework of the script library.\n");
CRegableClassFactory<CIaOsAccount> g_account(
    u"This class provides the functions needed for the account framework of the script library.\n");

}  // namespace
