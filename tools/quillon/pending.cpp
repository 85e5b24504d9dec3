#include "tools/quillon/commands.h"

namespace quillon {

void reportPendingActions() {}

}  // namespace quillon
