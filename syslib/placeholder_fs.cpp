// Temporary until the file-system service lands; removed by that work.
#include "host/sy/filesystem.h"
#include "syslib/services.h"
std::shared_ptr<ISyFileSystem> makeFileSystem(const CSyslibConfig&, ISyslibFactory&) {
    throw ESyException(ESyException::NOT_SUPPORTED, 0, u"file-system service not built yet");
}
