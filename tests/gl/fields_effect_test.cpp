// The field stages inside a whole frame of a framework effect that declares no Motion_Sens: the
// framework's motion parameters switch on the reveal, and the main pass shows the effect only
// where the reveal trail says the picture moved.
#include <gtest/gtest.h>

#include <vector>

#include "FieldsFixture.h"
#include "framework/FXBase.h"

using noxtest::GLTest;

namespace {

// Paints solid red; the wrapper mixes it with the untouched source by the reveal trail.
class RevealEffect : public zirod::FXBase {
public:
    RevealEffect() { SetupEffect("void main() { fragColor = vec4( 1.0, 0.0, 0.0, 1.0 ); }\n", false, 0, 0); }
};

}  // namespace

TEST_F(GLTest, EffectWithoutMotionSensRevealsOnlyWhereThePictureMoved) {
    const int W = 64, H = 36;
    GLuint hostTex = 0, hostFbo = 0;
    glGenTextures(1, &hostTex);
    glBindTexture(GL_TEXTURE_2D, hostTex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, W, H, 0, GL_RGBA, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &hostFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, hostTex, 0);
    glViewport(0, 0, W, H);

    noxtest::InputTexture input;
    input.Create(W, H);
    auto bar = [&](int x0) {
        input.Upload([=](float u, float) {
            int x = static_cast<int>(u * W);
            return noxtest::Grey(x >= x0 && x < x0 + 8 ? 1.0f : 0.0f);
        });
    };
    FFGLTextureStruct record = input.Record();
    FFGLTextureStruct* inputs[1] = {&record};
    ProcessOpenGLStruct process{1, inputs, hostFbo};

    RevealEffect effect;
    ASSERT_TRUE(effect.motionReveal);
    ASSERT_TRUE(effect.usesMotionField);
    FFGLViewportStruct vp{0, 0, static_cast<FFUInt32>(W), static_cast<FFUInt32>(H)};
    ASSERT_EQ(effect.InitGL(&vp), ffgl::FF_SUCCESS);
    double t = 10.0;
    auto frame = [&](int x0) {
        bar(x0);
        effect.SetTime(t += 1.0 / 60.0);
        EXPECT_EQ(effect.ProcessOpenGL(&process), ffgl::FF_SUCCESS);
        noxtest::Image out = noxtest::ReadTexture(hostTex, W, H);
        glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
        return out;
    };

    // "No Motion" (Motion_Mode, index 0, at its default): the effect shows everywhere.
    noxtest::Image out = frame(8);
    EXPECT_NEAR(out.At(40, 18).r, 1.0f, 1e-3);
    // "Motion": after the warm-up, a bar moving right by 4 pixels reveals the effect where it moved;
    // elsewhere the source shows through unchanged.
    ASSERT_EQ(effect.SetFloatParameter(0, 1.0f), ffgl::FF_SUCCESS);
    for (int i = 0; i < 3; ++i) frame(8);
    out = frame(12);
    const noxtest::Px moved = out.At(9, 18), still = out.At(40, 18), inBar = out.At(14, 18);
    EXPECT_NEAR(moved.r, 1.0f, 0.02f);
    EXPECT_NEAR(moved.g, 0.0f, 0.02f);
    EXPECT_NEAR(still.r, 0.0f, 0.02f);  // black source
    EXPECT_NEAR(still.a, 1.0f, 0.02f);
    EXPECT_NEAR(inBar.g, 1.0f, 0.02f);  // white source inside the bar, which did not change there

    effect.DeInitGL();
    input.Release();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &hostFbo);
    glDeleteTextures(1, &hostTex);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
