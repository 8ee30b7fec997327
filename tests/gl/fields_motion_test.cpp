// Motion field: raw motion against the previous frame's luma, the fading trail, its warm-up and
// the sensitivity threshold. Flat inputs make every texel alike, so values are exact up to the
// RGBA16F storage (about 5e-4 near 1).
#include <cmath>

#include "FieldsFixture.h"

using noxtest::FieldsTest;
using noxtest::Grey;
using noxtest::Image;
using noxtest::Px;

TEST_F(FieldsTest, MotionWarmsUpThenTheTrailDecaysOnAStillPicture) {
    // Black, then white during the two warm-up frames (no motion may show), black again (full
    // motion), then a still picture: raw motion 0 and the trail decaying by decay^(60 dt) per frame.
    struct Case {
        float motionDecay, prevDt;
        double perFrame;
    };
    const Case cases[] = {
        {0.92f, 1.0f / 60.0f, 0.92},
        {0.92f, 1.0f / 30.0f, 0.92 * 0.92},  // the same fade per second at half the frame rate
        {0.0f, 1.0f / 60.0f, 0.0},           // no trail: R equals G
        {0.99f, 1.0f / 60.0f, 0.99},
        {1.0f, 1.0f / 60.0f, 0.999},         // never sticks: clamped below 1
    };
    input.Create(16, 16);
    bool wide = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Motion_Decay " << c.motionDecay << " dt " << c.prevDt);
        wide = !wide;
        ASSERT_TRUE(Allocate(wide ? 32 : 16, 16));
        zirod::FieldParams p;
        p.motionDecay = c.motionDecay;
        auto frame = [&](float y) {
            input.Fill(Grey(y));
            fields.RunMotion(input.Handle(), 1.0f, 1.0f, p, c.prevDt, quad);
            return MotionField().At(240, 100);
        };
        Px m = frame(0.0f);
        EXPECT_EQ(m.g, 0.0f);
        m = frame(1.0f);
        EXPECT_EQ(m.g, 0.0f);        // changed, but still warming up
        EXPECT_NEAR(m.b, 1.0f, 1e-3);  // the luma reference is kept meanwhile
        m = frame(0.0f);
        EXPECT_NEAR(m.g, 1.0f, 1e-3);
        EXPECT_NEAR(m.r, 1.0f, 1e-3);
        double expected = 1.0;
        for (int i = 0; i < 5; ++i) {
            m = frame(0.0f);
            expected *= c.perFrame;
            EXPECT_EQ(m.g, 0.0f);
            EXPECT_NEAR(m.r, expected, 1e-3 * (i + 1));  // one 16-bit rounding per frame
            EXPECT_EQ(m.a, 1.0f);
        }
    }
}

TEST_F(FieldsTest, RawMotionFollowsSensitivityOnPremultipliedLuma) {
    struct Case {
        float sens;
        Px before, after;
        double raw;
    };
    auto ss = [](double e0, double e1, double x) {
        double t = std::min(1.0, std::max(0.0, (x - e0) / (e1 - e0)));
        return t * t * (3 - 2 * t);
    };
    const double thr = 0.14 + (0.012 - 0.14) * 0.6;  // default Motion_Sens 0.6
    const Case cases[] = {
        {1.0f, Grey(0.30f), Grey(0.36f), 1.0},  // most sensitive: 0.05 and more is full motion
        {0.0f, Grey(0.30f), Grey(0.43f), 0.0},  // least sensitive: below 0.14 nothing
        {0.6f, Grey(0.30f), Grey(0.50f), 1.0},
        {0.6f, Grey(0.30f), Grey(0.35f), 0.0},
        {0.6f, Grey(0.30f), Grey(0.42f), ss(thr, 2.5 * thr + 0.02, 0.12)},
        {0.6f, Grey(1.0f, 1.0f), Grey(1.0f, 0.5f), 1.0},  // alpha alone changes: motion
        {0.6f, Grey(0.5f, 0.2f), Grey(0.5f, 0.2f), 0.0},
    };
    input.Create(16, 16);
    bool wide = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sens " << c.sens << " luma " << c.before.r << " -> " << c.after.r
                                        << " alpha " << c.before.a << " -> " << c.after.a);
        wide = !wide;
        ASSERT_TRUE(Allocate(wide ? 32 : 16, 16));
        zirod::FieldParams p;
        p.motionSens = c.sens;
        input.Fill(c.before);
        for (int i = 0; i < 3; ++i) fields.RunMotion(input.Handle(), 1.0f, 1.0f, p, 1.0f / 60.0f, quad);
        input.Fill(c.after);
        fields.RunMotion(input.Handle(), 1.0f, 1.0f, p, 1.0f / 60.0f, quad);
        // The reference luma is stored at 16 bits (2.4e-4 at 0.3) and the ramp is steep (13 per unit).
        EXPECT_NEAR(MotionField().At(240, 100).g, c.raw, 4e-3);
    }
}

TEST_F(FieldsTest, MotionTrailOfAMovingDiscWithoutDecayIsTheRawMotion) {
    ASSERT_TRUE(Allocate(96, 54));
    input.Create(96, 54);
    zirod::FieldParams p;
    p.motionDecay = 0.0f;
    float maxRaw = 0.0f;
    for (int frame = 0; frame < 6; ++frame) {
        input.Upload(noxtest::Disc(30.0f + 3.0f * frame, 27.0f, 10.0f, 96, 54));
        fields.RunMotion(input.Handle(), 1.0f, 1.0f, p, 1.0f / 60.0f, quad);
        Image m = MotionField();
        for (const Px& px : m.px) {
            ASSERT_EQ(px.r, px.g);
            maxRaw = std::max(maxRaw, px.g);
        }
    }
    EXPECT_GT(maxRaw, 0.99f);
}
