// GL initialisation of framework effects: faulty effect texts fail cleanly with the compiler's
// message in the log and leave no GL object behind; the quick-start layer uploads the standard
// and parameter uniforms every frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GLObjects.h"
#include "GLTestContext.h"
#include "ffgl/Log.h"
#include "framework/FXBase.h"

using noxtest::GLTest;

namespace {

std::vector<std::string> gLog;
void FFGL_CALL CaptureLog(const char* line) { gLog.emplace_back(line); }

class SourceEffect : public zirod::FXBase {
public:
    SourceEffect(const std::string& source, bool pre, bool state) {
        AddParam(ffglqs::ParamRange::Create("Motion_Sens", 0.6f, {0.0f, 1.0f}));
        usesMotionField = true;
        if (pre) EnablePre();
        if (state) EnableState();
        SetupEffect(source, true, 0, 0);
    }
};

const char* kGood = "void main() { fragColor = srcPM( fxUV / maxUV ); }\n";

}  // namespace

TEST_F(GLTest, FaultyEffectTextsFailInitialisationAndLeaveNothingBehind) {
    struct {
        const char* what;
        std::string source;
        bool pre, state;
    } cases[] = {
        {"no entry", "void mainly() { fragColor = vec4(1.0); }\n", false, false},
        {"two entries", std::string(kGood) + "void main() { fragColor = vec4(0.0); }\n", false, false},
        {"pre without fxPre", kGood, true, false},
        {"state without fxState", kGood, false, true},
        {"syntax error", "void main() { fragColor = vec4(1.0) }\n", false, false},
    };
    ffgl::SetLogCallbackFunction(CaptureLog);
    const noxtest::GLObjectCounts before = noxtest::CountGLObjects();
    FFGLViewportStruct vp{0, 0, 64, 36};
    for (const auto& c : cases) {
        gLog.clear();
        SourceEffect effect(c.source, c.pre, c.state);
        EXPECT_EQ(effect.InitGL(&vp), ffgl::FF_FAIL) << c.what;
        EXPECT_FALSE(gLog.empty()) << c.what;
        if (!gLog.empty()) {
            EXPECT_NE(gLog.front().find("failed"), std::string::npos) << gLog.front();
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
        EXPECT_EQ(noxtest::CountGLObjects(), before) << c.what;
    }
    ffgl::SetLogCallbackFunction(nullptr);

    // The same effect with a sound text initialises and releases everything again.
    SourceEffect good(kGood, false, false);
    ASSERT_EQ(good.InitGL(&vp), ffgl::FF_SUCCESS);
    good.DeInitGL();
    good.DeInitGL();  // a second release finds nothing to release
    EXPECT_EQ(noxtest::CountGLObjects(), before);
}

namespace {
// A bare quick-start effect whose fragment writes the uniforms it received.
class UniformProbe : public ffglqs::Effect {
public:
    UniformProbe() {
        AddParam(ffglqs::ParamRange::Create("Amount", 0.25f, {0.0f, 4.0f}));
        AddParam(ffglqs::ParamOption::Create("Choice", {"a", "b", "c"}, 2));
        AddParam(ffglqs::ParamBool::Create("Flag", true));
        SetFragmentShader(
            "void main() { fragColor = vec4( float( frame ) / 8.0, Amount + Choice, resolution.x / 64.0,"
            " Flag ? bpm / 240.0 : 0.0 ); }\n");
    }
    FFResult Render(ProcessOpenGLStruct*) override {
        quad.Draw();
        return ffgl::FF_SUCCESS;
    }
};
}  // namespace

TEST_F(GLTest, StandardAndParameterUniformsReachTheMainProgram) {
    GLuint tex = 0, fbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 4, 4, 0, GL_RGBA, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glViewport(0, 0, 4, 4);

    UniformProbe probe;
    FFGLViewportStruct vp{0, 0, 32, 4};
    ASSERT_EQ(probe.InitGL(&vp), ffgl::FF_SUCCESS);
    probe.SetBeatInfo(120.0f, 0.0f);
    ProcessOpenGLStruct process{0, nullptr, fbo};
    ASSERT_EQ(probe.ProcessOpenGL(&process), ffgl::FF_SUCCESS);
    float px[4] = {};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, px);
    EXPECT_FLOAT_EQ(px[0], 1.0f / 8.0f);  // the first frame is frame 1
    EXPECT_FLOAT_EQ(px[1], 2.25f);        // 0.25 + option index 2
    EXPECT_FLOAT_EQ(px[2], 0.5f);         // resolution = the viewport given at initialisation
    EXPECT_FLOAT_EQ(px[3], 0.5f);         // a boolean uploads as true
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);  // unbound after the frame

    probe.SetFloatParameter(0, 1.0f);
    ASSERT_EQ(probe.ProcessOpenGL(&process), ffgl::FF_SUCCESS);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, px);
    EXPECT_FLOAT_EQ(px[0], 2.0f / 8.0f);
    EXPECT_FLOAT_EQ(px[1], 3.0f);

    probe.DeInitGL();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
