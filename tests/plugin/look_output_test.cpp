// What every SmearTracer frame hands the host, whatever the look: valid premultiplied colour over
// a range of parameter sets on a moving performer, the studio drop shadow's place and its coverage
// cap, and the same picture whether or not the host pads its input texture.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "PluginFixture.h"
#include "host/Performer.h"

using noxtest::PluginTest;

namespace {

enum Param : FFUInt32 {
    kDirection = 0, kLength = 1, kAlways = 2, kSplit = 3, kHue = 4, kGlow = 5, kMotionSens = 6, kVolume3D = 8,
    kMix = 9, kStudio3D = 10, kEdgeSmooth = 15, kInertia = 16, kScope = 17, kMaskSource = 18, kLumaKey = 19,
    kRenderScale = 20,
};

using Params = std::vector<std::pair<FFUInt32, float>>;

bool InDisc(int x, int y, float cx, float cy, float r) {
    float dx = (x + 0.5f) - cx, dy = (y + 0.5f) - cy;
    return dx * dx + dy * dy <= r * r;
}

class LookOutputTest : public PluginTest {
protected:
    FFInstanceID Make(int w, int h, const Params& params) {
        FFInstanceID id = Instantiate(w, h);
        if (!id) return id;
        for (const auto& p : params) EXPECT_TRUE(host->SetParameter(id, p.first, p.second)) << p.first;
        return id;
    }
};

}  // namespace

TEST_F(LookOutputTest, EveryPixelIsValidPremultipliedColour) {
    // The performer dances, so the motion field, the body physics and the inertia displacement
    // all take part; sums such as overlapping outline copies, the trail's red push and the
    // studio light overshoot 1 before the guard.
    constexpr int W = 96, H = 54;
    struct Case {
        const char* name;
        Params params;
    } cases[] = {
        {"defaults", {}},
        {"everything up", {{kLength, 1}, {kAlways, 1}, {kSplit, 1}, {kHue, 1}, {kGlow, 1}, {kVolume3D, 1},
                           {kStudio3D, 1}, {kInertia, 2}, {kMotionSens, 1}}},
        {"studio beyond its range", {{kStudio3D, 4}, {kGlow, 1}, {kDirection, 135}}},
        {"full frame", {{kScope, 0}, {kGlow, 1}, {kVolume3D, 1}, {kStudio3D, 0.5f}}},
        {"luma key, half mix", {{kMaskSource, 1}, {kLumaKey, 0.3f}, {kMix, 0.5f}, {kStudio3D, 0.7f}}},
        {"50% scale, no smoothing", {{kRenderScale, 3}, {kEdgeSmooth, 0}, {kDirection, 300}, {kGlow, 1}}},
    };
    for (const Case& c : cases) {
        FFInstanceID id = Make(W, H, c.params);
        ASSERT_NE(id, nullptr) << c.name;
        for (int f = 0; f < 8; ++f) {
            const double t = 0.5 + f / 30.0;
            ASSERT_TRUE(host->SetTime(id, t));
            fxhost::Image out;
            ASSERT_TRUE(RenderFrame(id, fxhost::RenderPerformer(W, H, t), W, H, &out)) << c.name;
            long coverage = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const std::uint8_t* p = out.Pixel(x, y);
                    coverage += p[3];
                    ASSERT_TRUE(p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3])
                        << c.name << ", frame " << f << " at " << x << "," << y << ": " << int(p[0]) << " "
                        << int(p[1]) << " " << int(p[2]) << " " << int(p[3]);
                }
            EXPECT_GT(coverage, 0) << c.name << ", frame " << f << ": empty frame";
        }
        Deinstantiate(id);
    }
}

TEST_F(LookOutputTest, StudioDropShadowFallsRightAndBelowAndStaysUnderNineTenths) {
    // Studio_3D drives the shadow at 0.7 x its value; the host may send more than the range's 1,
    // and the coverage cap of 0.9 must hold then too. With no trail (Always 0, still figure) a
    // pure shadow pixel is black.
    constexpr int W = 96, H = 54;
    constexpr float cx = 40, cy = 24, r = 12;
    const fxhost::Image disc = noxtest::KeyedDisc(W, H, cx, cy, r);
    for (float studio : {1.0f, 4.0f}) {
        FFInstanceID id = Make(W, H, {{kStudio3D, studio}, {kAlways, 0}, {kInertia, 0}});
        ASSERT_NE(id, nullptr);
        fxhost::Image out;
        for (int f = 0; f < 4; ++f) {
            ASSERT_TRUE(host->SetTime(id, 1.0));
            ASSERT_TRUE(RenderFrame(id, disc, W, H, &out));
        }
        // Strongest pure-shadow coverage in the quarter below right of the figure and in the one
        // above left.
        int belowRight = 0, aboveLeft = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::uint8_t* p = out.Pixel(x, y);
                if (InDisc(x, y, cx, cy, r + 1) || p[0] != 0 || p[1] != 0 || p[2] != 0) continue;
                ASSERT_LE(p[3], 230) << "Studio_3D " << studio << ": shadow at " << x << "," << y;
                if (x > cx + 2 && y > cy + 2) belowRight = std::max(belowRight, int(p[3]));
                if (x < cx - 2 && y < cy - 2) aboveLeft = std::max(aboveLeft, int(p[3]));
            }
        EXPECT_GT(belowRight, 60) << "Studio_3D " << studio << ": no shadow below right";
        EXPECT_LT(aboveLeft * 3, belowRight) << "Studio_3D " << studio << ": shadow above left";
        Deinstantiate(id);
    }
}

// A read clamped to the picture's right or top edge used to land between the last picture texel
// and the first padding texel, so trails streamed in from the border in the padding's colour and
// the studio shadow outlined the border. Reads now stay half a texel inside the picture.
TEST_F(LookOutputTest, PaddedInputTextureGivesTheSamePicture) {
    // Hosts with power-of-two textures hand the picture in the corner of a larger texture; the
    // padding (opaque magenta here) must never reach the output.
    constexpr int W = 96, H = 54;
    const fxhost::Image disc = noxtest::KeyedDisc(W, H, 62, 18, 10);
    struct Case {
        const char* name;
        Params params;
    } cases[] = {
        {"defaults", {}},
        {"trail towards the right border", {{kDirection, 180}, {kAlways, 1}, {kLength, 1}}},
        {"trail towards the top border", {{kDirection, 270}, {kAlways, 1}, {kLength, 1}}},
        {"studio and volume shading", {{kStudio3D, 1}, {kVolume3D, 1}, {kAlways, 0}}},
    };
    for (const Case& c : cases) {
        fxhost::Image plain, padded;
        for (int pass = 0; pass < 2; ++pass) {
            FFInstanceID id = Make(W, H, c.params);
            ASSERT_NE(id, nullptr);
            fxhost::Image& out = pass == 0 ? plain : padded;
            for (int f = 0; f < 4; ++f) {
                ASSERT_TRUE(host->SetTime(id, 1.0));
                ASSERT_TRUE(pass == 0 ? RenderFrame(id, disc, W, H, &out) : RenderFrame(id, disc, W, H, &out, 128, 64));
            }
            Deinstantiate(id);
            input.Release();  // the next pass uploads at its own hardware size
        }
        // GL rows 3n + 1 sit exactly on the scanline threshold, where the rounding of
        // i_uv / maxUV decides the stripe; there only coverage is compared.
        int worst = 0, wx = 0, wy = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int ch = (H - 1 - y) % 3 == 1 ? 3 : 0; ch < 4; ++ch) {
                    const int d = std::abs(plain.Pixel(x, y)[ch] - padded.Pixel(x, y)[ch]);
                    if (d > worst) worst = d, wx = x, wy = y;
                }
        EXPECT_LE(worst, 2) << c.name << ": at " << wx << "," << wy << " plain "
                            << int(plain.Pixel(wx, wy)[0]) << " " << int(plain.Pixel(wx, wy)[1]) << " "
                            << int(plain.Pixel(wx, wy)[2]) << " " << int(plain.Pixel(wx, wy)[3]) << ", padded "
                            << int(padded.Pixel(wx, wy)[0]) << " " << int(padded.Pixel(wx, wy)[1]) << " "
                            << int(padded.Pixel(wx, wy)[2]) << " " << int(padded.Pixel(wx, wy)[3]);
    }
}
