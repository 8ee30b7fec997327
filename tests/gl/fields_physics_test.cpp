// Physics and inertia field: body velocity from the mask field's movement, the inertial spring
// and its limits, the warm-up, and the inertia low-pass.
#include <cmath>
#include <cstdlib>

#include "FieldsFixture.h"

using noxtest::FieldsTest;
using noxtest::FrameSetup;
using noxtest::Image;

namespace {
// Viewport 96 x 27 gives a 480 x 135 field; the input is drawn at field resolution so that one
// input pixel is one field texel.
constexpr int kW = 480, kH = 135;
}  // namespace

TEST_F(FieldsTest, DiscMovingRightGetsItsSpeedAsBodyVelocity) {
    ASSERT_TRUE(Allocate(96, 27));
    ASSERT_EQ(fields.FieldHeight(), kH);
    input.Create(kW, kH);
    FrameSetup f;
    f.p.edgeSmooth = 0.0f;
    const float speed = 0.125f;  // UV per second: one field texel per frame at 60 frames per second
    const float radius = 20.0f, cy = 67.5f;
    float cx = 0;
    for (int frame = 0; frame < 20; ++frame) {
        cx = 150.0f + speed * kW * frame / 60.0f;
        input.Upload(noxtest::Disc(cx, cy, radius, kW, kH));
        RunFrame(f);
    }
    Image ph = PhysField();
    Image m = MaskField();
    // Inside the disc where its outline gives the flow something to track (coverage above one
    // half, small blur below 0.9), near the horizontal through the centre, the velocity is the
    // disc's speed within 20 %, pointing right (y within 20 % of the speed, the outline's curvature).
    // The interior fills from there more slowly.
    int checked = 0;
    for (int y = static_cast<int>(cy) - 3; y <= static_cast<int>(cy) + 3; ++y) {
        for (int x = 0; x < kW; ++x) {
            if (m.At(x, y).r <= 0.5f || m.At(x, y).g >= 0.9f) continue;
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_NEAR(ph.At(x, y).r, speed, 0.2 * speed);
            EXPECT_NEAR(ph.At(x, y).g, 0.0, 0.2 * speed);
            ++checked;
        }
    }
    EXPECT_GE(checked, 14);  // leading and trailing outline on seven rows
    // Nowhere in the body does it point left or run away.
    for (int yy = 0; yy < kH; ++yy)
        for (int x = 0; x < kW; ++x)
            if (m.At(x, yy).r > 0.5f) {
                ASSERT_GT(ph.At(x, yy).r, -0.005f) << x << "," << yy;
                ASSERT_LT(ph.At(x, yy).r, 2.0f * speed) << x << "," << yy;
            }
}

TEST_F(FieldsTest, SpringDisplacementStaysWithinLimitAndNeedsInertia) {
    struct Case {
        float inertia;
        float maxAbsDisplacementAtLeast;
    };
    for (Case c : {Case{2.0f, 0.079f}, Case{0.0f, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << "Inertia " << c.inertia);
        ASSERT_TRUE(Restart());
        ASSERT_TRUE(Allocate(96, 27));
        input.Create(kW, kH);
        FrameSetup f;
        f.p.edgeSmooth = 0.0f;
        f.p.inertia = c.inertia;
        f.dt = 1.0f / 15.0f;  // a slow host: the largest step, the largest kicks
        std::srand(7);
        float maxD = 0.0f, maxSpring = 0.0f;
        for (int frame = 0; frame < 10; ++frame) {
            // The disc jumps across the frame: as violent as motion gets.
            float cx = 60.0f + static_cast<float>(std::rand() % 360);
            float cy = 30.0f + static_cast<float>(std::rand() % 75);
            input.Upload(noxtest::Disc(cx, cy, 25.0f, kW, kH));
            RunFrame(f);
            Image ph = PhysField();
            Image sp = Field(fields.SpringFieldTexture());
            for (const auto& px : ph.px) {
                ASSERT_LE(std::fabs(px.b), 0.0801f);
                ASSERT_LE(std::fabs(px.a), 0.0801f);
                maxD = std::max({maxD, std::fabs(px.b), std::fabs(px.a)});
            }
            for (const auto& px : sp.px) maxSpring = std::max({maxSpring, std::fabs(px.r), std::fabs(px.g)});
        }
        if (c.inertia > 0.0f) {
            EXPECT_GE(maxD, c.maxAbsDisplacementAtLeast);  // the limit is actually reached
        } else {
            EXPECT_EQ(maxD, 0.0f);       // nothing drives the spring
            EXPECT_EQ(maxSpring, 0.0f);
            EXPECT_FALSE(fields.RunInertia(true, f.p, 2001, 2000, quad));
        }
    }
}

TEST_F(FieldsTest, PhysicsWarmUpStoresOnlyTheTrackingSignal) {
    ASSERT_TRUE(Allocate(96, 27));
    input.Create(kW, kH);
    FrameSetup f;
    f.p.edgeSmooth = 0.0f;
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        input.Upload(noxtest::Disc(150.0f + 12.0f * frame, 60.0f, 20.0f, kW, kH));
        RunFrame(f);
        Image ph = PhysField(), sp = Field(fields.SpringFieldTexture()), m = MaskField();
        float maxPhys = 0.0f;
        for (size_t i = 0; i < ph.px.size(); ++i) {
            maxPhys = std::max({maxPhys, std::fabs(ph.px[i].r), std::fabs(ph.px[i].b)});
            ASSERT_NEAR(sp.px[i].b, m.px[i].g, 5e-4);
            ASSERT_NEAR(sp.px[i].a, m.px[i].a, 5e-4);
        }
        if (frame < 2)
            EXPECT_EQ(maxPhys, 0.0f);
        else
            EXPECT_GT(maxPhys, 0.01f);  // the third frame tracks the jump
    }
}

TEST_F(FieldsTest, InertiaReductionIsTheDiscLowPassOfTheDisplacement) {
    ASSERT_TRUE(Allocate(96, 27));
    input.Create(kW, kH);
    FrameSetup f;
    f.p.edgeSmooth = 0.0f;
    f.p.inertia = 2.0f;
    for (int frame = 0; frame < 8; ++frame) {
        input.Upload(noxtest::Disc(150.0f + 6.0f * frame, 60.0f, 25.0f, kW, kH));
        RunFrame(f);
    }
    EXPECT_FALSE(fields.RunInertia(false, f.p, 2000, 2000, quad));
    const int vpW = 3200, vpH = 1800;  // a wide viewport: the disc is narrower in UV x
    ASSERT_TRUE(fields.RunInertia(true, f.p, vpW, vpH, quad));
    Image ph = PhysField();
    Image lp = Field(fields.InertiaFieldTexture());
    const float aspYX = static_cast<float>(vpH) / vpW;
    float maxLp = 0.0f;
    for (int y = 0; y < kH; y += 3) {
        for (int x = 0; x < kW; x += 3) {
            float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH;
            float sx = 0, sy = 0;
            for (int k = 0; k <= 8; ++k) {
                float a = 2.39996f * k, r = k == 0 ? 0.0f : 0.04f * std::sqrt(k / 8.0f);
                float w = k == 0 ? 2.0f : 1.0f;
                noxtest::Px s = ph.Sample(u + std::cos(a) * r * aspYX, v + std::sin(a) * r);
                sx += w * s.b;
                sy += w * s.a;
            }
            const noxtest::Px& got = lp.At(x, y);
            ASSERT_NEAR(got.r, sx / 10, 2e-4) << x << "," << y;
            ASSERT_NEAR(got.g, sy / 10, 2e-4) << x << "," << y;
            ASSERT_EQ(got.b, 0.0f);
            ASSERT_EQ(got.a, 1.0f);
            maxLp = std::max(maxLp, std::fabs(got.r));
        }
    }
    EXPECT_GT(maxLp, 1e-3f);  // the comparison is not between two empty fields
}
