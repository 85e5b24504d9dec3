// Message libraries ("Timestamp", "Buffered") and the log book over them.
#pragma once

#include <memory>

#include "host/msglib.h"
#include "runtime/logsink.h"

namespace quillon {

std::unique_ptr<IMessageLibFactory> makeMessageLibFactory(CLogSink& sink);

}  // namespace quillon
