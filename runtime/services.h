// Constructors of the runtime's own services.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "host/gui.h"
#include "host/msglib.h"
#include "host/preview.h"

namespace quillon {

// Reads every *.msg file of `dir`: lines "id = text", '#' comments, %1 … %9 parameters.
std::unique_ptr<ISimpleMessageDictionary> makeMessageDictionary(const std::string& dir);
std::unique_ptr<IIaPropertyManager> makePropertyManager(const std::map<std::string, std::string>& initial);
class CProgressDisplay;
// The GUI of a console: status and progress through `display`.
std::unique_ptr<IGui> makeConsoleGui(CProgressDisplay& display);
class CLogSink;
// Plans go to stdout and, as "plan" entries, to the logs.
std::unique_ptr<IPreview> makePreview(bool active, bool diffs, CLogSink& sink);

}  // namespace quillon
