// Constructors of the runtime's own services.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "host/gui.h"
#include "host/msglib.h"

namespace quillon {

// Reads every *.msg file of `dir`: lines "id = text", '#' comments, %1 … %9 parameters.
std::unique_ptr<ISimpleMessageDictionary> makeMessageDictionary(const std::string& dir);
std::unique_ptr<IIaPropertyManager> makePropertyManager(const std::map<std::string, std::string>& initial);
std::unique_ptr<IGui> makeConsoleGui(bool quiet);

}  // namespace quillon
