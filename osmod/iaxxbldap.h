// CIaOsCheck: check values against patterns, abort with the caller's message, wait.
#pragma once

#include "osmod/iaxxcldap.h"

class CIaOsCheck : public CIaOsCheckConnect {
public:
    iastring checkIf(const args_t& args) override;
    iastring abortInstallation(const args_t& args) override;
    iastring wait(const args_t& args) override;
};
