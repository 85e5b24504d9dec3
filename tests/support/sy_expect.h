// Expecting a failure of the system abstraction library: its kind and errno, with the
// text returned for further checks.
#pragma once

#include <gtest/gtest.h>

#include <source_location>
#include <string>

#include "host/errtext.h"
#include "host/exceptions.h"

namespace testing_support {

// Runs `f`; the test fails unless it throws an ESyException of `kind` carrying `error`.
// Answers the exception's text ("" when there was none to check).
template <class F>
std::string expectSyError(ESyException::Kind kind, int error, F&& f,
                          std::source_location where = std::source_location::current()) {
    ::testing::ScopedTrace trace(where.file_name(), int(where.line()), "expectSyError");
    try {
        f();
    } catch (const ESyException& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        EXPECT_EQ(e.error(), error) << "expected " << quillon::errnoText(error) << ", got: " << e.what();
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another exception than ESyException: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

}  // namespace testing_support
