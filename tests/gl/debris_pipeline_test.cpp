// The debris layer inside whole frames of a framework effect: when it is on, which preset the
// Material option selects, that switching it off freezes the pieces until it is on again, and
// that GL de-initialisation releases it but keeps the counter and the clock.
#include <gtest/gtest.h>

#include <cmath>

#include "FieldsFixture.h"
#include "framework/FXBase.h"

using noxtest::GLTest;

namespace {

// Shows the input unchanged, so the effect layer is the picture.
class PassThrough : public zirod::FXBase {
public:
    PassThrough() {
        AddParam(ffglqs::ParamRange::Create("Motion_Sens", 0.6f, {0.0f, 1.0f}));
        usesMotionField = true;
        SetupEffect("void main() { fragColor = srcPM( fxUV / maxUV ); }\n", false, 9, 0);
    }
    void Set(const char* name, float v) { GetParam(name)->SetValue(v); }
};

class DebrisPipelineTest : public GLTest {
protected:
    static constexpr int W = 64, H = 36;
    void SetUp() override {
        GLTest::SetUp();
        ASSERT_TRUE(host.Create(W, H, GL_RGBA8));
        input.Create(W, H);
        FFGLViewportStruct vp{0, 0, W, H};
        ASSERT_EQ(effect.InitGL(&vp), ffgl::FF_SUCCESS);
    }
    void TearDown() override {
        effect.DeInitGL();
        host.Release();
        input.Release();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // One frame of a disc at x (pixels).
    void Frame(float x) {
        input.Upload(noxtest::Disc(x, 18.0f, 11.0f, W, H, {0.9f, 0.7f, 0.2f, 1.0f}));
        FFGLTextureStruct record = input.Record();
        FFGLTextureStruct* inputs[1] = {&record};
        ProcessOpenGLStruct process{1, inputs, host.framebuffer};
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
        glViewport(0, 0, W, H);
        effect.SetTime(t += 1.0 / 60.0);
        EXPECT_EQ(effect.ProcessOpenGL(&process), ffgl::FF_SUCCESS);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    std::vector<noxtest::Image> State() const {
        std::vector<noxtest::Image> s;
        for (int k = 0; k < 4; ++k) s.push_back(noxtest::ReadTexture(effect.Debris().StateTexture(k), 96, 1));
        return s;
    }

    PassThrough effect;
    zirod::RenderTarget host;
    noxtest::InputTexture input;
    double t = 5.0;
};

bool SameImage(const noxtest::Image& a, const noxtest::Image& b) {
    for (size_t i = 0; i < a.px.size(); ++i)
        if (a.px[i].r != b.px[i].r || a.px[i].g != b.px[i].g || a.px[i].b != b.px[i].b || a.px[i].a != b.px[i].a)
            return false;
    return true;
}

}  // namespace

TEST_F(DebrisPipelineTest, MaterialAndAmountSwitchTheLayerAndSelectThePreset) {
    struct Case {
        float material, amount;
        bool on;
        int preset;
    } cases[] = {
        {0.0f, 1.0f, false, -1},    // "None" at the full amount
        {2.0f, 0.001f, false, -1},  // still off
        {2.0f, 0.002f, true, 0},    // "Fragment"
        {1.0f, 0.5f, true, 9},      // "Auto": this effect's choice
        {9.0f, 0.5f, true, 7},      // "Sparks"
        {11.0f, 0.5f, true, 9},     // "Digital"
    };
    for (const Case& c : cases) {
        effect.Set("Material", c.material);
        effect.Set("Debris", c.amount);
        const std::int64_t before = effect.Debris().Clock().counter;
        Frame(20.0f);
        EXPECT_EQ(effect.Debris().Clock().counter, before + (c.on ? 1 : 0)) << c.material << " / " << c.amount;
        if (c.on) {
            EXPECT_EQ(effect.Debris().LastPreset(), c.preset) << c.material;
            EXPECT_EQ(effect.Debris().LayerWidth(), W);
        }
    }
}

TEST_F(DebrisPipelineTest, SwitchedOffThePiecesWaitAndCarryOnWhenSwitchedOn) {
    effect.Set("Material", 2.0f);  // "Fragment"
    effect.Set("Debris", 1.0f);
    float x = 14.0f;
    for (int f = 0; f < 7; ++f, x += 2.0f) Frame(x);
    const std::vector<noxtest::Image> frozen = State();
    int live = 0;
    for (const auto& p : frozen[1].px) live += p.r > 0.0f ? 1 : 0;
    ASSERT_GT(live, 0);
    const std::int64_t counter = effect.Debris().Clock().counter;

    // Off by Material, then by the amount: nothing runs and nothing is freed.
    effect.Set("Material", 0.0f);
    for (int f = 0; f < 2; ++f, x += 2.0f) Frame(x);
    effect.Set("Material", 2.0f);
    effect.Set("Debris", 0.0f);
    for (int f = 0; f < 2; ++f, x += 2.0f) Frame(x);
    EXPECT_EQ(effect.Debris().Clock().counter, counter);
    const std::vector<noxtest::Image> waited = State();
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(SameImage(waited[k], frozen[k])) << "s" << k;

    // On again: every piece still alive aged by one frame step and moved on from where it was.
    effect.Set("Debris", 1.0f);
    Frame(x);
    const std::vector<noxtest::Image> resumed = State();
    const float dt = effect.stepDt;
    int carried = 0;
    for (int i = 0; i < 96; ++i) {
        const noxtest::Px s0 = frozen[0].px[i], s1 = frozen[1].px[i], s2 = frozen[2].px[i];
        if (s1.r <= 0.0f || resumed[1].px[i].r <= 0.0f) continue;
        EXPECT_NEAR(resumed[1].px[i].r, s1.r - dt / (1.8f * s2.a), 1e-5f) << "piece " << i;
        // Away from the walls and the floor, only the body's push (at most 0.019) can add to the way
        // the piece was going.
        const float px = s0.r + s0.b * dt, py = s0.g + s0.a * dt;
        if (px > 0.05f && px < 0.95f && py > 0.15f) {
            const float dx = resumed[0].px[i].r - px, dy = resumed[0].px[i].g - py;
            EXPECT_LT(std::sqrt(dx * dx + dy * dy), 0.03f) << "piece " << i;
        }
        ++carried;
    }
    EXPECT_GT(carried, 0);
}

TEST_F(DebrisPipelineTest, GLDeinitialisationReleasesTheLayerButKeepsCounterAndClock) {
    effect.Set("Material", 3.0f);
    effect.Set("Debris", 1.0f);
    for (int f = 0; f < 3; ++f) Frame(20.0f + f);
    const zirod::DebrisClock clock = effect.Debris().Clock();
    EXPECT_EQ(clock.counter, 3);
    effect.DeInitGL();
    EXPECT_FALSE(effect.Debris().ProgramsReady());
    EXPECT_EQ(effect.Debris().LayerWidth(), 0);
    EXPECT_EQ(effect.Debris().EffectLayer(), nullptr);
    EXPECT_EQ(effect.Debris().StateTexture(0), 0u);
    EXPECT_EQ(effect.Debris().Clock().counter, clock.counter);
    EXPECT_EQ(effect.Debris().Clock().seconds, clock.seconds);

    FFGLViewportStruct vp{0, 0, W, H};
    ASSERT_EQ(effect.InitGL(&vp), ffgl::FF_SUCCESS);
    Frame(24.0f);
    EXPECT_EQ(effect.Debris().Clock().counter, clock.counter + 1);
    EXPECT_TRUE(effect.Debris().ProgramsReady());
}
