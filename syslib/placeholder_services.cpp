// Temporary until the account, network and system-information services land.
#include "host/sy/account.h"
#include "host/sy/network.h"
#include "host/sy/sysinfo.h"
#include "syslib/services.h"
// Always throws ESyException NOT_SUPPORTED with code 0, so no caller ever receives an account
// service object from here.
std::shared_ptr<ISyAccountService> makeAccountService(const CSyslibConfig&) {
    throw ESyException(ESyException::NOT_SUPPORTED, 0, u"account service not built yet");
}
// Throws NOT_SUPPORTED for the network service without reading the configuration.
std::shared_ptr<ISyNetworkService> makeNetworkService(const CSyslibConfig&) {
    throw ESyException(ESyException::NOT_SUPPORTED, 0, u"network service not built yet");
}
// Throws NOT_SUPPORTED for system information, so every caller must expect the exception.
std::shared_ptr<ISySystemInfo> makeSystemInfo(const CSyslibConfig&) {
    throw ESyException(ESyException::NOT_SUPPORTED, 0, u"system-information service not built yet");
}
