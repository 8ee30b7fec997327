// Input stabilisation and reveal: when the stage runs, the size of the copy, the alpha filter with
// its warm-up, the reveal trail for effects with the framework's motion parameters, and inputs
// the stage must survive. The copy is RGBA8: values are exact to about 1/255.
#include <cmath>

#include "FieldsFixture.h"

using noxtest::FieldsTest;
using noxtest::FrameSetup;
using noxtest::Grey;
using noxtest::Image;
using noxtest::Premul;
using noxtest::Px;

namespace {
constexpr float kByte = 1.0f / 255.0f;

GLuint Stab(zirod::AnalysisFields& fields, const noxtest::InputTexture& in, const zirod::FieldParams& p,
            const ffglex::FFGLScreenQuad& quad, bool motionReveal = false, float scale = 1.0f, int rw = 16,
            int rh = 16) {
    return fields.RunStabilise(in.Record(), scale, rw, rh, motionReveal, p, 1.0f / 60.0f, quad);
}
}  // namespace

TEST_F(FieldsTest, StabilisationRunsForAPersonWithEdgeSmoothOrForTheReveal) {
    struct Case {
        float scope, edgeSmooth;
        bool motionReveal;
        float motionMode, motion;
        bool runs;
    };
    const Case cases[] = {
        {1, 0.8f, false, 0, 1, true},
        {0, 0.8f, false, 0, 1, false},    // "Full Frame": every pass reads the host input
        {1, 0.001f, false, 0, 1, false},  // Edge_Smooth <= 0.001: nothing to smooth
        {1, 0.0f, false, 0, 1, false},
        {0, 0.0f, false, 1, 1, false},    // an effect without the framework's motion parameters
        {0, 0.0f, true, 0, 1, false},     // "No Motion"
        {0, 0.0f, true, 1, 0.001f, false},
        {0, 0.0f, true, 1, 1, true},      // the reveal needs the copy
    };
    input.Create(16, 16);
    input.Fill(Grey(0.5f));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scope " << c.scope << " ES " << c.edgeSmooth << " reveal "
                                        << c.motionReveal << " mode " << c.motionMode << " motion " << c.motion);
        zirod::FieldParams p;
        p.scope = c.scope;
        p.edgeSmooth = c.edgeSmooth;
        p.motionMode = c.motionMode;
        p.motion = c.motion;
        GLuint current = Stab(fields, input, p, quad, c.motionReveal);
        if (c.runs) {
            EXPECT_NE(current, input.Handle());
            EXPECT_EQ(current, fields.StabilisedTexture());
        } else {
            EXPECT_EQ(current, input.Handle());
        }
        // The reveal exists only once it was wanted (never for an effect like SmearTracer).
        EXPECT_EQ(fields.RevealFieldTexture() != 0, c.runs && c.motionReveal);
    }
}

TEST_F(FieldsTest, StabilisedAlphaFollowsAtTheSmoothedRateAfterTwoWarmUpFrames) {
    // Each row: the alpha of a flat input over frames; the expected output alpha per frame.
    // Edge_Smooth 0.8 at 60 frames per second: amin 0.28, jumps of 0.45 or more taken at once.
    struct Case {
        const char* what;
        std::vector<float> in, out;
    };
    const Case cases[] = {
        {"warm-up passes alpha through", {0.3f, 0.01f, 0.3f}, {0.3f, 0.01f, 0.2548f}},
        {"soft edge 0.3 -> 0.01 keeps 0.055", {0.3f, 0.3f, 0.3f, 0.01f}, {0.3f, 0.3f, 0.3f, 0.0552f}},
        {"small flicker moves 28 %", {0.5f, 0.5f, 0.5f, 0.52f}, {0.5f, 0.5f, 0.5f, 0.5056f}},
        {"a pixel turning transparent goes at once", {1.0f, 1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 0.0f}},
    };
    zirod::FieldParams p;  // "Person", Edge_Smooth 0.8
    input.Create(16, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Restart());
        for (size_t i = 0; i < c.in.size(); ++i) {
            // Red while the alpha is the first value, green afterwards: where the current alpha is
            // too small to carry a colour, the previous frame's colour is kept.
            bool first = c.in[i] == c.in[0];
            input.Fill(first ? Premul(1, 0, 0, c.in[i]) : Premul(0, 1, 0, c.in[i]));
            Stab(fields, input, p, quad);
            const Px got = Stabilised().At(8, 8);
            EXPECT_NEAR(got.a, c.out[i], 1.5f * kByte) << "frame " << i;
            if (!first && c.in[i] <= 0.02f) {
                EXPECT_NEAR(got.r, got.a, 1.5f * kByte) << "frame " << i;
                EXPECT_NEAR(got.g, 0.0f, kByte) << "frame " << i;
            }
        }
    }
}

TEST_F(FieldsTest, StabilisedCopySizeAndLayout) {
    struct Case {
        int w, h, hwW, hwH;
        float scale;
        int renderW, renderH;
        int copyW, copyH;
    };
    const Case cases[] = {
        {1920, 1080, 1920, 1088, 1.0f, 1920, 1080, 1920, 1088},  // padded hardware texture: maxUV holds
        {1920, 1080, 1920, 1080, 0.5f, 960, 540, 960, 540},      // no larger than the render size
        {320, 180, 320, 180, 0.5f, 960, 540, 320, 180},          // ... nor than the input
        {64, 36, 64, 36, 0.75f, 16, 16, 16, 16},
    };
    zirod::FieldParams p;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hwW << "x" << c.hwH << " at " << c.scale);
        // Columns alternate black and white in the picture; the padding is transparent.
        input.Create(c.w, c.h, c.hwW, c.hwH, GL_RGBA8);
        input.Upload([&](float u, float) {
            int x = static_cast<int>(u * c.w);
            return Grey(x % 2 ? 1.0f : 0.0f);
        });
        Stab(fields, input, p, quad, false, c.scale, c.renderW, c.renderH);
        ASSERT_EQ(fields.StabilisedWidth(), c.copyW);
        ASSERT_EQ(fields.StabilisedHeight(), c.copyH);
        Image copy = Stabilised();
        if (c.copyW == c.hwW) {
            // Texel for texel: the picture where it was, the padding still transparent.
            EXPECT_NEAR(copy.At(5, 7).r, 1.0f, kByte);
            EXPECT_NEAR(copy.At(6, 7).r, 0.0f, kByte);
            EXPECT_NEAR(copy.At(5, c.h - 1).a, 1.0f, kByte);
            if (c.hwH > c.h) {
                EXPECT_NEAR(copy.At(5, c.h).a, 0.0f, kByte);
                EXPECT_NEAR(input.MaxV(), 1080.0f / 1088.0f, 1e-7);
            }
        } else {
            // Smaller: bilinear sampling of the input averages neighbouring columns.
            EXPECT_NEAR(copy.At(c.copyW / 2, c.copyH / 2).r, 0.5f, 2 * kByte);
            EXPECT_NEAR(copy.At(c.copyW / 2, c.copyH / 2).a, 1.0f, kByte);
        }
    }
}

TEST_F(FieldsTest, RevealMarksWhereTheCopyChangedAndTheTrailFades) {
    // An effect with the framework's motion parameters, "Full Frame", no edge smoothing: the stage
    // runs for the reveal only. An 8 pixel wide bar moves 4 pixels right in the third frame.
    const int W = 64, H = 36;
    input.Create(W, H);
    auto bar = [&](int x0) {
        input.Upload([=](float u, float) {
            int x = static_cast<int>(u * W);
            return Grey(x >= x0 && x < x0 + 8 ? 1.0f : 0.0f);
        });
    };
    zirod::FieldParams p;
    p.scope = 0.0f;
    p.edgeSmooth = 0.0f;
    p.motionMode = 1.0f;
    p.motion = 1.0f;
    auto reveal = [&] {
        return noxtest::ReadTexture(fields.RevealFieldTexture(), fields.StabilisedWidth(), fields.StabilisedHeight());
    };
    const int y = 18;
    for (int frame = 0; frame < 2; ++frame) {
        bar(frame == 0 ? 8 : 30);  // changes during warm-up do not count
        Stab(fields, input, p, quad, true, 1.0f, W, H);
        for (const Px& px : reveal().px) ASSERT_EQ(px.g, 0.0f);
    }
    bar(30);
    Stab(fields, input, p, quad, true, 1.0f, W, H);
    bar(34);
    Stab(fields, input, p, quad, true, 1.0f, W, H);
    Image r = reveal();
    // Changed columns 30..33 (left behind) and 38..41 (newly covered): a pixel whose 3 x 3
    // neighbourhood changed entirely is full motion; the unchanged middle and far away is none.
    EXPECT_NEAR(r.At(31, y).g, 1.0f, kByte);
    EXPECT_NEAR(r.At(39, y).g, 1.0f, kByte);
    EXPECT_EQ(r.At(35, y).g, 0.0f);
    EXPECT_EQ(r.At(10, y).g, 0.0f);
    EXPECT_NEAR(r.At(31, y).r, 1.0f, kByte);
    float last = r.At(31, y).r;
    for (int still = 0; still < 4; ++still) {
        Stab(fields, input, p, quad, true, 1.0f, W, H);
        Image s = reveal();
        EXPECT_EQ(s.At(31, y).g, 0.0f);
        EXPECT_LT(s.At(31, y).r, last);
        EXPECT_GT(s.At(31, y).r, 0.5f * last);
        EXPECT_EQ(s.At(10, y).r, 0.0f);
        last = s.At(31, y).r;
    }
    // A new input size re-creates the copy and drops the trail, which starts over.
    input.Create(W / 2, H / 2);
    bar(4);
    Stab(fields, input, p, quad, true, 1.0f, W, H);
    EXPECT_EQ(fields.StabilisedWidth(), W / 2);
    for (const Px& px : reveal().px) ASSERT_EQ(px.r, 0.0f);
    // After its warm-up, a change of alpha alone (black turning transparent) counts as motion.
    input.Fill(Grey(0.0f, 1.0f));
    Stab(fields, input, p, quad, true, 1.0f, W, H);
    input.Upload([&](float u, float) { return Grey(0.0f, u * (W / 2) >= 4 && u * (W / 2) < 12 ? 0.0f : 1.0f); });
    Stab(fields, input, p, quad, true, 1.0f, W, H);
    EXPECT_NEAR(reveal().At(8, 9).g, 1.0f, kByte);
    EXPECT_EQ(reveal().At(20, 9).g, 0.0f);
}

TEST_F(FieldsTest, StabilisationSurvivesBadHardwareSizes) {
    zirod::FieldParams p;
    const noxtest::GLObjectCounts before = noxtest::CountGLObjects();
    // Hardware size 0: the copy is 1 x 1 and the frame goes on.
    input.Create(16, 16);
    input.Fill(Grey(0.5f));
    FFGLTextureStruct rec = input.Record();
    rec.HardwareWidth = rec.HardwareHeight = 0;
    GLuint current = fields.RunStabilise(rec, 1.0f, 16, 16, false, p, 1.0f / 60.0f, quad);
    EXPECT_EQ(current, fields.StabilisedTexture());
    EXPECT_EQ(fields.StabilisedWidth(), 1);
    EXPECT_EQ(fields.StabilisedHeight(), 1);
    // A size no texture can have: the stage is dropped, the host input is the current input.
    rec.HardwareWidth = 4000000000u;
    rec.HardwareHeight = 16;
    EXPECT_EQ(fields.RunStabilise(rec, 1.0f, 16, 16, false, p, 1.0f / 60.0f, quad), input.Handle());
    EXPECT_EQ(fields.StabilisedTexture(), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The next sound frame stabilises again, starting with the two warm-up frames.
    input.Fill(Grey(0.5f, 0.3f));
    Stab(fields, input, p, quad);
    input.Fill(Grey(0.5f, 0.01f));
    Stab(fields, input, p, quad);
    EXPECT_NEAR(Stabilised().At(3, 3).a, 0.01f, kByte);
    ASSERT_TRUE(Restart());
    EXPECT_EQ(noxtest::CountGLObjects(), PlusInput(before));  // only the test's input texture is new
}
