// CIaOsCheck: check values against patterns, abort with the caller's message, wait.
#pragma once

#include "osmod/iaxxcldap.h"

class CIaOsCheck : public CIaOsCheckConnect {
protected:
    iastring checkIf_impl(const args_t& args) override;
    iastring abortInstallation_impl(const args_t& args) override;
    iastring wait_impl(const args_t& args) override;
};
