// One GL context for the whole gl_tests process, created on first use and current on the test
// thread. GL-level fixtures derive from GLTest to get it.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/GLContext.h"

namespace noxtest {

inline fxhost::GLContext& SharedContext() {
    static fxhost::GLContext ctx;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string err;
        if (!ctx.Create(&err)) ADD_FAILURE() << "GL context: " << err;
        // A suite run for one driver (NOX_GL_RENDERER names the start of its renderer string)
        // must not pass on another one that Mesa fell back to.
        const char* wanted = std::getenv("NOX_GL_RENDERER");
        const GLubyte* got = ctx.Valid() ? glGetString(GL_RENDERER) : nullptr;
        const std::string renderer = got ? reinterpret_cast<const char*>(got) : "";
        if (wanted && *wanted && renderer.compare(0, std::strlen(wanted), wanted) != 0) {
            std::fprintf(stderr, "GL renderer \"%s\", but NOX_GL_RENDERER asks for \"%s\"\n", renderer.c_str(), wanted);
            std::exit(1);
        }
    }
    ctx.MakeCurrent();
    return ctx;
}

class GLTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SharedContext().Valid()); }
};

}  // namespace noxtest
