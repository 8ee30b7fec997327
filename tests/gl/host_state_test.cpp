// The host's GL state check around plugin calls, proven on the passthrough fixture: silent for
// a plugin that restores everything, and naming each rule a misbehaving plugin breaks.
#include <gtest/gtest.h>

#include <algorithm>

#include "GLTestContext.h"
#include "host/FFGLHost.h"
#include "host/Frames.h"
#include "host/GLState.h"
#include "host/Performer.h"

namespace {

using noxtest::GLTest;

// Runs a loaded plugin on small frames and reads the messages the host gathers in Violations().
// SetUp goes from loading the library to an instance, and a failure on the way ends the test
// before its body. The tests then share Frame(), which binds the output and makes the process
// call. One test expects silence from ordinary use, one turns on a fault at a time through
// parameter 1, and one leaves a GL error pending before the call.
class HostStateTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        std::string err;
        ASSERT_TRUE(host.Load(NOX_TEST_PASSTHROUGH_PATH, &err)) << err;
        ASSERT_TRUE(host.Initialise());
        ASSERT_TRUE(output.Create(64, 36, &err)) << err;
        ASSERT_TRUE(input.Upload(fxhost::RenderPerformer(64, 36, 0.5), 128, 64, &err)) << err;
        output.BindForPlugin();
        instance = host.Instantiate({0, 0, 64, 36});
        ASSERT_NE(instance, nullptr);
    }
    void TearDown() override {
        // Null when SetUp stopped early or the test has already deinstantiated; googletest runs
        // TearDown in both cases.
        if (instance) host.Deinstantiate(instance);
        host.Deinitialise();
        input.Release();
        output.Release();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    bool Frame() {
        // Bound anew for each call, so a frame starts on the output target whatever was bound
        // before.
        output.BindForPlugin();
        return host.ProcessOpenGL(instance, {input.Record()}, output.Framebuffer());
    }

    fxhost::FFGLHost host;
    fxhost::InputTexture input;
    fxhost::OutputTarget output;
    FFInstanceID instance = nullptr;
};

TEST_F(HostStateTest, AWellBehavedPluginRaisesNothing) {
    ASSERT_TRUE(host.SetHostInfo(instance, "fxhost", "1.0"));
    for (int f = 0; f < 3; ++f) {
        ASSERT_TRUE(host.SetTime(instance, f / 30.0));
        ASSERT_TRUE(host.SetBeatInfo(instance, 120.0f, 0.25f));
        ASSERT_TRUE(host.SetParameter(instance, 0, 0.5f));
        ASSERT_TRUE(Frame());
    }
    float v = 0;
    ASSERT_TRUE(host.GetParameter(instance, 0, &v));
    EXPECT_EQ(v, 0.5f);
    ASSERT_TRUE(host.Resize(instance, {0, 0, 32, 18}));
    ASSERT_TRUE(host.Deinstantiate(instance));
    // Keeps TearDown from deinstantiating the same instance a second time.
    instance = nullptr;
    // Checked last, so messages from the resize and deinstantiate calls count too. The streamed
    // front() is evaluated only on failure, when the list has an entry.
    EXPECT_TRUE(host.Violations().empty()) << host.Violations().front();
}

TEST_F(HostStateTest, EachBrokenRuleIsNamedOnEveryFrameAndTheHostStateIsPutBack) {
    struct Case {
        float mode;
        const char* expected;
    } cases[] = {
        {1, "draw framebuffer binding"},
        {2, "current program"},
        {3, "bound to GL_TEXTURE_2D on unit 0"},
        {4, "active texture unit at 3"},
        {5, "GL_INVALID_ENUM"},
        {6, "viewport at (0, 0, 1, 1)"},
        {7, "GL_BLEND enabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        host.ClearViolations();
        ASSERT_TRUE(host.SetParameter(instance, 1, c.mode));
        // Taken after the parameter call, with the output target already bound, so Frame()'s own
        // binding makes no difference to the comparison below.
        const fxhost::GLStateSnapshot handed = fxhost::GLStateSnapshot::Capture();
        // Twice: the host restores its state after a violation, so the second frame is judged
        // against a clean context and reports the same fault again.
        for (int f = 0; f < 2; ++f) {
            ASSERT_TRUE(Frame());
            const std::vector<std::string>& v = host.Violations();
            ASSERT_FALSE(v.empty());
            EXPECT_TRUE(std::any_of(v.begin(), v.end(), [&](const std::string& m) {
                // rfind with position 0 can match only at the start, so the message must begin
                // with the call's name and contain the expected text further on.
                return m.find(c.expected) != std::string::npos && m.rfind("FF_PROCESS_OPENGL", 0) == 0;
            })) << v.front();
            EXPECT_TRUE(fxhost::CompareGLState(handed, fxhost::GLStateSnapshot::Capture(), "host").empty());
            // Without this the second pass could succeed on the first pass's message.
            host.ClearViolations();
        }
        // Mode 0 ends the fault, and the silent frame after it shows that nothing carries over
        // into the next case.
        ASSERT_TRUE(host.SetParameter(instance, 1, 0.0f));
        ASSERT_TRUE(Frame());
        EXPECT_TRUE(host.Violations().empty()) << host.Violations().front();
    }
}

TEST_F(HostStateTest, TheHostsOwnErrorsAreNotBlamedOnThePlugin) {
    glEnable(GL_TEXTURE_2D);  // not a core capability: the host raises GL_INVALID_ENUM itself
    ASSERT_TRUE(Frame());
    ASSERT_EQ(host.Violations().size(), 1u);
    EXPECT_EQ(host.Violations()[0].rfind("host: GL_INVALID_ENUM", 0), 0u) << host.Violations()[0];
}

}  // namespace
