// One GL context for the whole gl_tests process, created on first use and current on the test
// thread. GL-level fixtures derive from GLTest to get it.
#pragma once

#include <gtest/gtest.h>

#include "host/GLContext.h"

namespace noxtest {

inline fxhost::GLContext& SharedContext() {
    static fxhost::GLContext ctx;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string err;
        if (!ctx.Create(&err)) ADD_FAILURE() << "GL context: " << err;
    }
    ctx.MakeCurrent();
    return ctx;
}

class GLTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SharedContext().Valid()); }
};

}  // namespace noxtest
