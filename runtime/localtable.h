// Tables kept in memory behind the key database's table interface: documents of a million
// lines cost their text once, in UTF-8, and no disk write per row.
#pragma once

#include "host/kdb.h"

namespace quillon {

CIaRef<IKdbClientTable> makeLocalTable(const iastring& name, const iastringlist& columns);

}  // namespace quillon
