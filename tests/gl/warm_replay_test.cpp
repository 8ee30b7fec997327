// A warm draw copied to a context that shares nothing must be drawn there in the state it was
// captured in: the driver builds code per texture format and sampler state, so a stand-in bound
// with another unit's sampler state, or put aside by the replay's own framebuffer, leaves the
// host's first real draw to build its code itself.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GLObjects.h"
#include "GLTestContext.h"
#include "compiler/CompileThread.h"
#include "compiler/WarmReplay.h"
#include "platform/SharedContext.h"

namespace {

const char* const kVertex = R"(#version 410 core
layout(location = 0) in vec3 pos;
layout(location = 1) in vec2 uv;
out vec2 v;
void main() { v = uv; gl_Position = vec4(pos, 1.0); }
)";
const char* const kFragment = R"(#version 410 core
in vec2 v;
uniform sampler2D a;
uniform sampler2D b;
uniform sampler2D c;
out vec4 o;
void main() { o = texture(a, v) + texture(b, v) + texture(c, v); }
)";

GLuint Compile(GLenum type, const char* text) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

// What a unit holds as a draw samples it.
struct UnitState {
    GLint format, minFilter, magFilter, wrapS, wrapT;
    bool operator==(const UnitState& o) const {
        return format == o.format && minFilter == o.minFilter && magFilter == o.magFilter && wrapS == o.wrapS &&
               wrapT == o.wrapT;
    }
};

UnitState StateOn(GLuint unit) {
    UnitState s{};
    glActiveTexture(GL_TEXTURE0 + unit);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &s.format);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &s.minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &s.magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s.wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &s.wrapT);
    glActiveTexture(GL_TEXTURE0);
    return s;
}

// The host's side of a warm draw: a framebuffer with one target of `format`, the program of
// kVertex and kFragment bound, and a vertex array laid out as the screen quad's (position after
// the texture coordinates). Leaves the texture binding of the active unit as it was.
struct HostDraw {
    GLuint target = 0, framebuffer = 0, vs = 0, fs = 0, program = 0, array = 0, buffer = 0;
    explicit HostDraw(GLenum format) {
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexStorage2D(GL_TEXTURE_2D, 1, format, 8, 8);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        vs = Compile(GL_VERTEX_SHADER, kVertex);
        fs = Compile(GL_FRAGMENT_SHADER, kFragment);
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glUseProgram(program);
        glGenVertexArrays(1, &array);
        glBindVertexArray(array);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, 120, nullptr, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(8));
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, nullptr);
        glBindVertexArray(0);
    }
    void Unbind() const {
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    void Release() const {
        glDeleteVertexArrays(1, &array);
        glDeleteBuffers(1, &buffer);
        glDeleteProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &target);
    }
};

class WarmReplayTest : public noxtest::GLTest {};

TEST_F(WarmReplayTest, EachUnitIsDrawnWithTheFormatAndSamplerStateCaptured) {
    const noxtest::GLObjectCounts before = noxtest::CountGLObjects();
    // Three inputs: two of one format and size whose sampler states differ, a third of another
    // format; the framebuffer's format is one the replay has no target of yet.
    struct Input {
        GLenum format;
        GLint filter, wrap;
        GLuint unit;
    } inputs[] = {{GL_RGBA8, GL_LINEAR, GL_CLAMP_TO_EDGE, 0},
                  {GL_RGBA8, GL_NEAREST, GL_REPEAT, 1},
                  {GL_RGBA16F, GL_NEAREST, GL_MIRRORED_REPEAT, 2}};
    GLuint textures[3];
    glGenTextures(3, textures);
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + inputs[i].unit);
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glTexStorage2D(GL_TEXTURE_2D, 1, inputs[i].format, 40, 24);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, inputs[i].filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, inputs[i].filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, inputs[i].wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, inputs[i].wrap);
    }
    glActiveTexture(GL_TEXTURE0);
    const HostDraw host(GL_RG16F);
    const char* const samplers[3] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i)
        glUniform1i(glGetUniformLocation(host.program, samplers[i]), static_cast<GLint>(inputs[i].unit));

    const std::string texts[3] = {kVertex, "", kFragment};
    const std::string* const stages[3] = {&texts[0], &texts[1], &texts[2]};
    compiler::WarmDraw draw;
    ASSERT_TRUE(compiler::CaptureWarmDraw(stages, host.array, 6, &draw));
    host.Unbind();

    platform::SharedGLContext* own = platform::CreateSharedGLContext(false);
    ASSERT_NE(own, nullptr);
    // Drawn twice: the first draw also makes the replay's framebuffer, the second finds it.
    UnitState seen[2][3] = {};
    GLenum error = GL_NO_ERROR;
    std::thread lane([&] {
        ASSERT_TRUE(platform::MakeSharedGLContextCurrent(own));
        compiler::WarmReplay replay;
        for (int n = 0; n < 2; ++n) {
            replay.Draw(draw);
            for (int i = 0; i < 3; ++i) seen[n][i] = StateOn(inputs[i].unit);
        }
        error = glGetError();
        replay.Release();
        platform::ReleaseSharedGLContextCurrent(own);
    });
    lane.join();
    platform::DestroySharedGLContext(own);

    for (int n = 0; n < 2; ++n)
        for (int i = 0; i < 3; ++i) {
            const UnitState wanted{static_cast<GLint>(inputs[i].format), inputs[i].filter, inputs[i].filter,
                                   inputs[i].wrap, inputs[i].wrap};
            const UnitState& got = seen[n][i];
            EXPECT_TRUE(got == wanted) << "draw " << n << ", unit " << inputs[i].unit << ": format " << got.format
                                       << ", filters " << got.minFilter << "/" << got.magFilter << ", wraps "
                                       << got.wrapS << "/" << got.wrapT;
        }
    EXPECT_EQ(error, static_cast<GLenum>(GL_NO_ERROR));

    host.Release();
    glDeleteTextures(3, textures);
    EXPECT_EQ(noxtest::CountGLObjects(), before);
}

TEST_F(WarmReplayTest, AFrameWaitsForItsHandedDrawsUntilTheyAreMadeOrTheThreadStops) {
    compiler::CompileThread* thread = compiler::CompileThread::Acquire();
    if (!thread) GTEST_SKIP() << "no shared context here";
    const HostDraw host(GL_RGBA8);

    // Each draw with texts of its own (a comment apart): a program new to the lanes each time.
    int made = 0;
    auto handOver = [&](std::shared_ptr<compiler::DrawsPending>* pending) {
        const std::string texts[3] = {kVertex, "", std::string(kFragment) + "// " + std::to_string(made++) + "\n"};
        const std::string* const stages[3] = {&texts[0], &texts[1], &texts[2]};
        bool requested = false;
        return thread->WarmDrawDone(stages, host.array, 6, false, &requested, pending);
    };
    const auto bound = std::chrono::seconds(60);
    // Made: the wait ends with them.
    std::shared_ptr<compiler::DrawsPending> first;
    EXPECT_FALSE(handOver(&first));
    EXPECT_FALSE(handOver(&first));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(compiler::AwaitDraws(*first, bound));
    // Released while a frame waits for draws still queued behind many others: the lanes stop
    // after the draw each is at, and the wait ends then, not at its bound.
    std::shared_ptr<compiler::DrawsPending> last;
    for (int i = 0; i < 64; ++i) handOver(i == 63 ? &last : nullptr);
    ASSERT_NE(last, nullptr);
    std::chrono::steady_clock::duration waited{};
    std::thread frame([&] {
        const auto t0 = std::chrono::steady_clock::now();
        compiler::AwaitDraws(*last, bound);
        waited = std::chrono::steady_clock::now() - t0;
    });
    host.Unbind();
    compiler::CompileThread::Release(thread);
    frame.join();
    EXPECT_LT(waited, bound / 2);
    host.Release();
}

}  // namespace
