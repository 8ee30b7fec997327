// The process-wide program cache: shared per context and exact text, counted per shader object,
// never handing out a program its context no longer knows.
#include <gtest/gtest.h>

#include "GLTestContext.h"
#include "ffgl/FFGLShader.h"
#include "gpu/Pass.h"

using noxtest::GLTest;

namespace {
const char* kFragA = "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }\n";
const char* kFragB = "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4(0.5); }\n";
}  // namespace

TEST_F(GLTest, ProgramCacheSharesPerContextAndText) {
    const std::size_t entries = ffglex::GetProgramCacheStats().entries;
    ffglex::FFGLShader a, b, c;
    ASSERT_TRUE(zirod::CompilePass(a, kFragA, "a"));
    ASSERT_TRUE(zirod::CompilePass(b, kFragA, "b"));
    ASSERT_TRUE(zirod::CompilePass(c, kFragB, "c"));
    EXPECT_EQ(a.GetGLID(), b.GetGLID());
    EXPECT_NE(a.GetGLID(), c.GetGLID());
    EXPECT_EQ(ffglex::GetProgramCacheStats().entries, entries + 2);

    const GLuint shared = a.GetGLID();
    a.FreeGLResources();
    EXPECT_TRUE(glIsProgram(shared));  // b still holds it
    a.FreeGLResources();               // holding nothing: harmless
    b.FreeGLResources();
    EXPECT_FALSE(glIsProgram(shared));
    c.FreeGLResources();
    EXPECT_EQ(ffglex::GetProgramCacheStats().entries, entries);
}

TEST_F(GLTest, ProgramCacheSeparatesContexts) {
    ffglex::FFGLShader first, second;
    ASSERT_TRUE(zirod::CompilePass(first, kFragA, "first"));
    const std::size_t compiled = ffglex::GetProgramCacheStats().programsCompiled;
    {
        fxhost::GLContext other;
        std::string err;
        ASSERT_TRUE(other.Create(&err)) << err;
        ASSERT_TRUE(zirod::CompilePass(second, kFragA, "second"));
        EXPECT_EQ(ffglex::GetProgramCacheStats().programsCompiled, compiled + 1);
        second.FreeGLResources();
        other.Destroy();
    }
    noxtest::SharedContext();
    EXPECT_TRUE(glIsProgram(first.GetGLID()));
    first.FreeGLResources();
}

TEST_F(GLTest, ProgramCacheNeverReusesADeadProgram) {
    ffglex::FFGLShader a, b;
    ASSERT_TRUE(zirod::CompilePass(a, kFragA, "a"));
    const GLuint old = a.GetGLID();
    glDeleteProgram(old);  // the host's context lost it behind our back
    const std::size_t compiled = ffglex::GetProgramCacheStats().programsCompiled;
    ASSERT_TRUE(zirod::CompilePass(b, kFragA, "b"));
    EXPECT_TRUE(glIsProgram(b.GetGLID()));
    EXPECT_EQ(ffglex::GetProgramCacheStats().programsCompiled, compiled + 1);
    b.FreeGLResources();
    a.FreeGLResources();
}

TEST_F(GLTest, EmptyTextsFailWithoutTouchingTheHeldProgram) {
    ffglex::FFGLShader a;
    ASSERT_TRUE(zirod::CompilePass(a, kFragA, "a"));
    const GLuint held = a.GetGLID();
    EXPECT_FALSE(a.Compile("", kFragA, "empty vertex"));
    EXPECT_FALSE(a.Compile(zirod::glsl::kPassVertex, "", "empty fragment"));
    EXPECT_EQ(a.GetGLID(), held);
    a.FreeGLResources();
}
