// Mask field: the field allocation step, coverage per mask mode, the two blurs and the temporal
// smoothing with its warm-up. Fields are RGBA16F: values near 1 are exact to about 5e-4.
#include <cmath>

#include "FieldsFixture.h"

using noxtest::FieldsTest;
using noxtest::FrameSetup;
using noxtest::Grey;
using noxtest::Image;
using noxtest::Px;

TEST_F(FieldsTest, FieldAllocationFollowsTheViewportAndRepeatsOnlyOnChange) {
    bool reallocated = false;
    ASSERT_TRUE(Allocate(1920, 1080, &reallocated));
    EXPECT_TRUE(reallocated);
    EXPECT_EQ(fields.FieldWidth(), 480);
    EXPECT_EQ(fields.FieldHeight(), 270);
    EXPECT_FLOAT_EQ(fields.FieldTexelY(), 1.0f / 270.0f);
    // The motion and physics histories are read in their first frame: they start transparent black.
    for (GLuint t : {fields.MotionFieldTexture(), fields.PhysFieldTexture(), fields.SpringFieldTexture()}) {
        Image img = Field(t);
        for (const Px& px : img.px) ASSERT_TRUE(px.r == 0 && px.g == 0 && px.b == 0 && px.a == 0);
    }
    const noxtest::GLObjectCounts live = noxtest::CountGLObjects();
    ASSERT_TRUE(Allocate(1920, 1080, &reallocated));
    EXPECT_FALSE(reallocated);
    EXPECT_EQ(noxtest::CountGLObjects(), live);  // same size: nothing created
    ASSERT_TRUE(Allocate(4000, 100, &reallocated));
    EXPECT_TRUE(reallocated);
    EXPECT_EQ(fields.FieldHeight(), 16);
    EXPECT_EQ(noxtest::CountGLObjects(), live);  // re-created, not added
}

TEST_F(FieldsTest, FieldAllocationFailureFailsTheFrameAndTheNextFrameRecovers) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (maxSize >= 48000) GTEST_SKIP() << "driver accepts a 480 x 48000 field";
    const noxtest::GLObjectCounts before = noxtest::CountGLObjects();
    // A 1 x 100 viewport asks for a 480 x 48000 field, which cannot be created: the frame fails,
    // also when a field of another size existed, and nothing half-made is kept.
    bool reallocated = true;
    EXPECT_FALSE(Allocate(1, 100, &reallocated));
    EXPECT_EQ(noxtest::CountGLObjects(), before);
    ASSERT_TRUE(Allocate(96, 54));
    EXPECT_FALSE(Allocate(1, 100, &reallocated));
    EXPECT_FALSE(reallocated);
    EXPECT_EQ(fields.MaskFieldTexture(), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(noxtest::CountGLObjects(), before);
    // Stages called anyway draw nothing into targets that do not exist.
    input.Create(16, 16);
    input.Fill(Grey(0.5f));
    FrameSetup f;
    f.p.scope = 0.0f;
    RunFrame(f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The next frame with a sound size allocates and works.
    ASSERT_TRUE(Allocate(96, 54, &reallocated));
    EXPECT_TRUE(reallocated);
    RunFrame(f);
    EXPECT_NEAR(MaskField().At(100, 100).r, 1.0f, 1e-3);
    ASSERT_TRUE(Restart());
    EXPECT_EQ(noxtest::CountGLObjects(), PlusInput(before));  // only the test's input texture is new
}

TEST_F(FieldsTest, MaskCoveragePerModeAndLumaKeyBand) {
    // One flat input per row: coverage R (before blurring, equal to the blurs on a flat field)
    // and premultiplied luma A. Luma_Key 0.12 keys over 0.08 .. 0.16.
    struct Case {
        float scope, maskSource;
        Px colour;
        float coverage, luma;
    };
    auto ss = [](float e0, float e1, float x) {
        float t = std::min(1.0f, std::max(0.0f, (x - e0) / (e1 - e0)));
        return t * t * (3 - 2 * t);
    };
    const Case cases[] = {
        {0, 0, Grey(0.3f, 0.0f), 1, 0},            // "Full Frame": coverage 1 even where transparent
        {0, 1, Grey(0.05f, 1.0f), 1, 0.05f},
        {1, 0, Grey(0.7f, 0.37f), 0.37f, 0.7f * 0.37f},  // input alpha
        {1, 0, Grey(0.7f, 0.0f), 0, 0},
        {1, 1, Grey(0.08f, 1.0f), 0, 0.08f},        // luma key: at or below 0.08 nothing
        {1, 1, Grey(0.05f, 1.0f), 0, 0.05f},
        {1, 1, Grey(0.10f, 1.0f), ss(0.08f, 0.16f, 0.10f), 0.10f},
        {1, 1, Grey(0.12f, 1.0f), 0.5f, 0.12f},
        {1, 1, Grey(0.14f, 1.0f), ss(0.08f, 0.16f, 0.14f), 0.14f},
        {1, 1, Grey(0.16f, 1.0f), 1, 0.16f},        // at or above 0.16 everything
        {1, 1, Grey(0.9f, 0.5f), 1, 0.45f},         // keyed on straight luma, whatever the alpha
        {1, 1, Grey(0.9f, 0.00005f), 0, 0},         // alpha below 1e-4: no coverage
        {1, 1, {0.8f, 0.0f, 0.0f, 1.0f}, ss(0.08f, 0.16f, 0.299f * 0.8f), 0.299f * 0.8f},
    };
    ASSERT_TRUE(Allocate(16, 16));
    input.Create(16, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scope " << c.scope << " source " << c.maskSource << " rgba "
                                        << c.colour.r << " " << c.colour.g << " " << c.colour.b << " " << c.colour.a);
        input.Fill(c.colour);
        zirod::FieldParams p;
        p.scope = c.scope;
        p.maskSource = c.maskSource;
        p.lumaKey = 0.12f;
        p.edgeSmooth = 0.0f;
        fields.RunMask(input.Handle(), 1.0f, 1.0f, p, 1.0f / 60.0f, quad);
        Image m = MaskField();
        for (int y : {0, 200, 479})
            for (int x : {0, 240, 479}) {
                const Px& px = m.At(x, y);
                ASSERT_NEAR(px.r, c.coverage, 2e-3);
                ASSERT_NEAR(px.g, c.coverage, 2e-3);
                ASSERT_NEAR(px.b, c.coverage, 2e-3);
                ASSERT_NEAR(px.a, c.luma, 2e-3);
            }
    }
}

TEST_F(FieldsTest, MaskBlursAreTheSeparableGaussiansOfCoverage) {
    // A keyed disc near a corner, so the clamp-to-edge rule matters too.
    ASSERT_TRUE(Allocate(96, 54));
    const int W = 480, H = 270;
    input.Create(96, 54);
    input.Upload(noxtest::Disc(14.0f, 40.0f, 11.0f, 96, 54));
    zirod::FieldParams p;
    p.edgeSmooth = 0.0f;
    fields.RunMask(input.Handle(), 1.0f, 1.0f, p, 1.0f / 60.0f, quad);
    Image m = MaskField();
    auto R = [&](int x, int y) { return m.At(std::min(W - 1, std::max(0, x)), std::min(H - 1, std::max(0, y))).r; };
    // CPU reference: horizontal then vertical, small 9 taps (sigma 2), large 15 taps 3 apart.
    std::vector<double> hs(W * H), hl(W * H);
    auto wS = [](int i) { return std::exp(-i * i / 8.0); };
    auto wL = [](int i) { return std::exp(-i * i / 32.0); };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double s = 0, sw = 0, l = 0, lw = 0;
            for (int i = -4; i <= 4; ++i) s += wS(i) * R(x + i, y), sw += wS(i);
            for (int i = -7; i <= 7; ++i) l += wL(i) * R(x + 3 * i, y), lw += wL(i);
            hs[y * W + x] = s / sw;
            hl[y * W + x] = l / lw;
        }
    auto at = [&](const std::vector<double>& v, int x, int y) { return v[std::min(H - 1, std::max(0, y)) * W + x]; };
    float maxB = 0;
    for (int y = 0; y < H; y += 2)
        for (int x = 0; x < W; x += 2) {
            double s = 0, sw = 0, l = 0, lw = 0;
            for (int i = -4; i <= 4; ++i) s += wS(i) * at(hs, x, y + i), sw += wS(i);
            for (int i = -7; i <= 7; ++i) l += wL(i) * at(hl, x, y + 3 * i), lw += wL(i);
            ASSERT_NEAR(m.At(x, y).g, s / sw, 2e-3) << x << "," << y;
            ASSERT_NEAR(m.At(x, y).b, l / lw, 2e-3) << x << "," << y;
            maxB = std::max(maxB, m.At(x, y).b);
        }
    EXPECT_GT(maxB, 0.3f);
    // The large blur reaches about 21 texels further than the coverage; the small one does not.
    const int cx = 70, cy = 200;  // disc centre in field texels
    const int edge = cx + 55;     // coverage ends here (radius 11 input pixels = 55 texels)
    EXPECT_LT(m.At(edge + 12, cy).g, 1e-3f);
    EXPECT_GT(m.At(edge + 12, cy).b, 0.05f);
}

TEST_F(FieldsTest, MaskSmoothingRateComesFromEdgeSmoothAndThePreviousStep) {
    // A flat "Full Frame" picture whose luma steps by 0.055 (too small to be taken at once): the
    // smoothed luma moves amin of the way, amin = 1 - (0.9 ES)^(60 dt).
    struct Case {
        float edgeSmooth, prevDt;
        double amin;
    };
    const Case cases[] = {
        {0.8f, 1.0f / 60.0f, 0.28},
        {0.8f, 1.0f / 15.0f, 1.0 - std::pow(0.72, 4.0)},  // a slow host catches up faster per frame
        {1.0f, 1.0f / 60.0f, 0.1},
        {0.001f, 1.0f / 60.0f, 1.0},  // no smoothing
        {0.0f, 1.0f / 60.0f, 1.0},
    };
    input.Create(16, 16);
    bool wide = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Edge_Smooth " << c.edgeSmooth << " dt " << c.prevDt);
        wide = !wide;  // a new field size: a fresh allocation for every case
        ASSERT_TRUE(Allocate(wide ? 32 : 16, 16));
        zirod::FieldParams p;
        p.scope = 0.0f;
        p.edgeSmooth = c.edgeSmooth;
        input.Fill(Grey(0.3f));
        for (int i = 0; i < 3; ++i) fields.RunMask(input.Handle(), 1, 1, p, c.prevDt, quad);
        input.Fill(Grey(0.355f));
        fields.RunMask(input.Handle(), 1, 1, p, c.prevDt, quad);
        EXPECT_NEAR(MaskField().At(240, 200).a, 0.3 + 0.055 * c.amin, 1e-3);
    }
}

TEST_F(FieldsTest, MaskSmoothingIgnoresHistoryForTwoFramesAfterAllocation) {
    // Edge_Smooth at its maximum: the first two frames after an allocation show the new field
    // unsmoothed, the third is smoothed (amin 0.1), and a re-allocation starts over.
    zirod::FieldParams p;
    p.scope = 0.0f;
    p.edgeSmooth = 1.0f;
    input.Create(16, 16);
    auto step = [&](float y) {
        input.Fill(Grey(y));
        fields.RunMask(input.Handle(), 1, 1, p, 1.0f / 60.0f, quad);
        return MaskField().At(240, 8).a;
    };
    ASSERT_TRUE(Allocate(16, 16));
    EXPECT_NEAR(step(0.3f), 0.3f, 1e-3);
    EXPECT_NEAR(step(0.355f), 0.355f, 1e-3);
    EXPECT_NEAR(step(0.41f), 0.355f + 0.055f * 0.1f, 1e-3);
    ASSERT_TRUE(Allocate(32, 16));
    EXPECT_NEAR(step(0.2f), 0.2f, 1e-3);
    EXPECT_NEAR(step(0.25f), 0.25f, 1e-3);
    EXPECT_NEAR(step(0.3f), 0.25f + 0.05f * 0.1f, 1e-3);
}
