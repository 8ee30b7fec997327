// The composed SmearTracer main program drawn on a 64 x 36 picture of a keyed square: the dry mix
// is the input, and trails stream out of the figure in the chosen direction only. Also prints what
// compiling and the first frame cost on this GL (information, not a test).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "GlslProbe.h"
#include "shaders/Effects.h"

namespace {

using noxtest::GlslProbe;
using noxtest::Vec4;

constexpr int kW = 64, kH = 36;
// The opaque figure: columns 24..39, rows 10..25.
constexpr int kX0 = 24, kX1 = 39, kY0 = 10, kY1 = 25;
const Vec4 kFigure{0.8f, 0.3f, 0.2f, 1.0f};

bool InFigure(int x, int y) { return x >= kX0 && x <= kX1 && y >= kY0 && y <= kY1; }

class GlslSmearTracer : public GlslProbe {
protected:
    void SetUp() override {
        GlslProbe::SetUp();
        std::vector<float> img;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                Vec4 c = InFigure(x, y) ? kFigure : Vec4{0, 0, 0, 0};
                img.insert(img.end(), c.begin(), c.end());
            }
        SetTexture("inputTexture", 0, kW, kH, img);
        SetFlatTexture("maskField", 1, {0, 0, 0, 0});
        SetFlatTexture("motionField", 3, {0, 0, 0, 0});
        SetFlatTexture("physField", 5, {0, 0, 0, 0});
        SetUniform("fieldTexel", {1.0f / 480, 1.0f / 270});
    }

    bool BuildEffect() {
        return BuildComposed(zirod::ComposeEffectTexts(zirod::SmearTracerEffectSource(), {true, false, true, false, false}).main);
    }
};

TEST_F(GlslSmearTracer, DryMixIsTheInput) {
    ASSERT_TRUE(BuildEffect());
    SetParam("Mix", 0);
    SetParam("Length", 1);
    auto got = Draw(kW, kH);
    ASSERT_EQ(got.size(), std::size_t(kW * kH));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            Vec4 want = InFigure(x, y) ? kFigure : Vec4{0, 0, 0, 0};
            for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[y * kW + x][c], want[c], 1e-5f) << x << "," << y;
        }
}

TEST_F(GlslSmearTracer, TrailsStreamOutOfTheFigureInTheChosenDirection) {
    ASSERT_TRUE(BuildEffect());
    SetParam("Length", 0.5f);  // trails reach at most 0.3 picture heights, 10.8 pixels here
    enum Side { kNone, kRight, kLeft, kUp };
    struct Row {
        float direction, always;
        Side side;
    } rows[] = {{0, 0.5f, kRight}, {180, 0.5f, kLeft}, {90, 0.5f, kUp}, {0, 0.0f, kNone}};
    for (const Row& r : rows) {
        SetParam("Direction", r.direction);
        SetParam("Always", r.always);
        auto got = Draw(kW, kH);
        ASSERT_EQ(got.size(), std::size_t(kW * kH));
        float near = 0;  // strongest trail next to the figure on the trail side
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                if (InFigure(x, y)) continue;
                const float a = got[y * kW + x][3];
                const bool beside = y >= kY0 && y <= kY1, above = x >= kX0 && x <= kX1 && y > kY1;
                const bool onSide = (r.side == kRight && beside && x > kX1 && x <= kX1 + 11) ||
                                    (r.side == kLeft && beside && x < kX0 && x >= kX0 - 11) ||
                                    (r.side == kUp && above && y <= kY1 + 11);
                if (onSide) {
                    near = std::max(near, a);
                    EXPECT_LE(a, 20.0f / 21 + 1e-5f) << "trail alpha is the nearest sample's weight";
                } else {
                    EXPECT_EQ(a, 0.0f) << "direction " << r.direction << " always " << r.always << " at " << x
                                       << "," << y;
                }
            }
        if (r.side != kNone) {
            EXPECT_GT(near, 0.8f) << "direction " << r.direction;
        }
    }
}

TEST_F(GlslSmearTracer, StudioOutputStaysValidPremultiplied) {
    // A mask field shaped like the figure's blurs, so the studio tube, highlights and shadow show:
    // unguarded, the tube's highlights reach rgb above alpha (up to 1.3) on the transparent side.
    std::vector<float> field;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float inside = std::min({x - float(kX0), float(kX1) - x, y - float(kY0), float(kY1) - y});
            const float a = InFigure(x, y) ? 1.0f : 0.0f;
            const float g = std::min(1.0f, std::max(0.0f, 0.5f + inside / 3.0f));
            const float b = std::min(1.0f, std::max(0.0f, 0.5f + inside / 8.0f));
            field.insert(field.end(), {a, g, b, 0.3f * a});
        }
    SetTexture("maskField", 1, kW, kH, field);
    SetUniform("fieldTexel", {1.0f / kW, 1.0f / kH});
    ASSERT_TRUE(BuildEffect());
    for (float studio : {0.5f, 1.0f}) {
        SetParam("Studio_3D", studio);
        auto got = Draw(kW, kH);
        ASSERT_EQ(got.size(), std::size_t(kW * kH));
        float changed = 0;
        for (int i = 0; i < kW * kH; ++i) {
            const Vec4& v = got[i];
            ASSERT_GE(v[3], 0.0f);
            ASSERT_LE(v[3], 1.0f);
            for (int c = 0; c < 3; ++c) {
                ASSERT_GE(v[c], 0.0f) << "pixel " << i;
                ASSERT_LE(v[c], v[3]) << "pixel " << i << ": rgb above alpha";
            }
            changed = std::max(changed, v[3]);
        }
        EXPECT_GT(changed, 0.5f);
    }
}

TEST_F(GlslSmearTracer, ReportCompileAndFirstFrameCost) {
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    SetParam("Studio_3D", 1);
    auto t0 = Clock::now();
    ASSERT_TRUE(BuildEffect());
    glFinish();
    auto t1 = Clock::now();
    Draw(kW, kH);  // llvmpipe generates the fragment code on the first draw
    auto t2 = Clock::now();
    Draw(kW, kH);
    auto t3 = Clock::now();
    std::printf("[ info ] SmearTracer main program on this GL: compile+link %.1f ms, first %dx%d frame %.1f ms, "
                "next %.1f ms\n",
                ms(t0, t1), kW, kH, ms(t1, t2), ms(t2, t3));
}

}  // namespace
