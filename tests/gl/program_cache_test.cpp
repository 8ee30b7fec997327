// The process-wide program cache: shared per context and exact text, counted per shader object,
// never handing out a program its context no longer knows; programs started ahead of their use.
#include <gtest/gtest.h>

#include "GLObjects.h"
#include "GLTestContext.h"
#include "ffgl/Log.h"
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

namespace {
std::string gLogged;
void CaptureLog(const char* message) { gLogged += std::string(message) + "\n"; }
const char* kFragBroken = "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = oops; }\n";
}  // namespace

// A program started ahead of its first use: shared through the cache like a compiled one, judged
// and logged only when it is collected, with exactly the message a compile at that moment logs.
TEST_F(GLTest, StartedProgramsAreCollectedAtTheirFirstUseAsACompileWouldBe) {
    const noxtest::GLObjectCounts bare = noxtest::CountGLObjects();
    const std::size_t entries = ffglex::GetProgramCacheStats().entries;
    ffgl::SetLogCallbackFunction(CaptureLog);

    // Started, then compiled with the same texts: one link, and the started program is used.
    ffglex::FFGLShader a, b;
    const std::size_t compiled = ffglex::GetProgramCacheStats().programsCompiled;
    ASSERT_TRUE(a.Start(zirod::glsl::kPassVertex, kFragA, "a"));
    EXPECT_FALSE(a.IsReady());
    EXPECT_TRUE(a.Start(zirod::glsl::kPassVertex, kFragA, "a"));  // started once only
    const GLuint started = a.StartedProgram();
    EXPECT_NE(started, 0u);
    ASSERT_TRUE(zirod::CompilePass(b, kFragA, "b"));  // another object shares it
    EXPECT_EQ(b.GetGLID(), started);
    ASSERT_TRUE(zirod::CompilePass(a, kFragA, "a"));
    EXPECT_EQ(a.GetGLID(), started);
    EXPECT_EQ(ffglex::GetProgramCacheStats().programsCompiled, compiled + 1);
    a.FreeGLResources();
    b.FreeGLResources();

    // A faulty program: nothing logged when started, the compile's own message when collected.
    gLogged.clear();
    ffglex::FFGLShader direct;
    EXPECT_FALSE(zirod::CompilePass(direct, kFragBroken, "broken"));
    const std::string directMessage = gLogged;
    ASSERT_FALSE(directMessage.empty());
    gLogged.clear();
    ffglex::FFGLShader early, other;
    ASSERT_TRUE(early.Start(zirod::glsl::kPassVertex, kFragBroken, "broken"));
    EXPECT_EQ(early.StartedProgram(), 0u);
    EXPECT_TRUE(gLogged.empty());
    EXPECT_FALSE(zirod::CompilePass(early, kFragBroken, "broken"));
    EXPECT_EQ(gLogged, directMessage);
    EXPECT_FALSE(early.IsReady());
    // Started by one object and collected by another: the failure reaches each collector.
    gLogged.clear();
    ASSERT_TRUE(early.Start(zirod::glsl::kPassVertex, kFragBroken, "broken"));
    EXPECT_FALSE(zirod::CompilePass(other, kFragBroken, "broken"));
    EXPECT_FALSE(zirod::CompilePass(early, kFragBroken, "broken"));
    EXPECT_EQ(gLogged, directMessage + directMessage);

    // Started for one text and compiled for another: the started one is dropped.
    ffglex::FFGLShader changed;
    ASSERT_TRUE(changed.Start(zirod::glsl::kPassVertex, kFragA, "changed"));
    ASSERT_TRUE(zirod::CompilePass(changed, kFragB, "changed"));
    changed.FreeGLResources();
    // Released before its first use: nothing stays behind.
    ffglex::FFGLShader unused;
    ASSERT_TRUE(unused.Start(zirod::glsl::kPassVertex, kFragB, "unused"));
    unused.FreeGLResources();

    ffgl::SetLogCallbackFunction(nullptr);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(ffglex::GetProgramCacheStats().entries, entries);
    EXPECT_EQ(noxtest::CountGLObjects(), bare);
}
