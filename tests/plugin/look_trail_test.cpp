// The SmearTracer look judged on the host's side of the plugin: small keyed pictures go through
// the built plugin and the readback is checked pixel by pixel. Image rows are top first, so "up"
// on screen is a smaller row index. A still picture is rendered a few frames before it is judged,
// since the analysis fields warm up and smooth over the first frames.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "PluginFixture.h"

using noxtest::PluginTest;

namespace {

enum Param : FFUInt32 {
    kDirection = 0, kLength = 1, kAlways = 2, kSplit = 3, kHue = 4, kGlow = 5, kVolume3D = 8, kMix = 9,
    kInertia = 16, kScope = 17, kMaskSource = 18,
};

// Output is 8-bit; llvmpipe is deterministic, but rounding may move a channel by one step either way.
constexpr int kTol = 2;

// The 8-bit alpha of trail weight 1 - k / 21, the weight of the k-th of the 20 samples.
int TrailLevel(int k) { return static_cast<int>(std::lround(255.0 * (1.0 - k / 21.0))); }

const std::uint8_t* Px(const fxhost::Image& img, int x, int y) { return img.Pixel(x, y); }
int Alpha(const fxhost::Image& img, int x, int y) { return img.Pixel(x, y)[3]; }

class LookTest : public PluginTest {
protected:
    FFInstanceID Make(int w, int h, std::initializer_list<std::pair<FFUInt32, float>> params) {
        FFInstanceID id = Instantiate(w, h);
        if (!id) return id;
        for (const auto& p : params) EXPECT_TRUE(host->SetParameter(id, p.first, p.second)) << p.first;
        return id;
    }
    // Several frames of the same picture at the same effect time; the last one is returned.
    fxhost::Image Still(FFInstanceID id, const fxhost::Image& picture, double seconds, int frames = 4) {
        fxhost::Image out;
        for (int i = 0; i < frames; ++i) {
            EXPECT_TRUE(host->SetTime(id, seconds));
            EXPECT_TRUE(RenderFrame(id, picture, picture.width, picture.height, &out));
        }
        return out;
    }
};

bool InDisc(int x, int y, float cx, float cy, float r) {
    float dx = (x + 0.5f) - cx, dy = (y + 0.5f) - cy;
    return dx * dx + dy * dy <= r * r;
}

}  // namespace

TEST_F(LookTest, DryMixGivesTheInputWhateverTheOtherParameters) {
    // Soft alpha and varied colour, so a slip in un-premultiplying or in orientation shows.
    constexpr int W = 96, H = 54;
    fxhost::Image picture(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::uint8_t* p = picture.Pixel(x, y);
            const int a = (x * 255) / (W - 1);
            p[0] = static_cast<std::uint8_t>(a * ((y * 5) % 256) / 255);
            p[1] = static_cast<std::uint8_t>(a * ((x * 3 + y) % 256) / 255);
            p[2] = static_cast<std::uint8_t>(a * (255 - y * 4) / 255);
            p[3] = static_cast<std::uint8_t>(a);
        }
    struct Case {
        const char* name;
        std::vector<std::pair<FFUInt32, float>> params;
    } cases[] = {
        {"defaults", {}},
        {"everything up", {{kLength, 1}, {kAlways, 1}, {kSplit, 1}, {kHue, 0.4f}, {kGlow, 1}, {kVolume3D, 1}}},
        {"full frame, downward", {{kDirection, 270}, {kScope, 0}, {kGlow, 1}, {kVolume3D, 1}}},
        {"luma key", {{kMaskSource, 1}, {kAlways, 1}, {kLength, 1}}},
    };
    for (const Case& c : cases) {
        FFInstanceID id = Instantiate(W, H);
        ASSERT_NE(id, nullptr) << c.name;
        for (const auto& p : c.params) ASSERT_TRUE(host->SetParameter(id, p.first, p.second));
        ASSERT_TRUE(host->SetParameter(id, kMix, 0.0f));
        const fxhost::Image out = Still(id, picture, 1.0);
        int worst = 0, wx = 0, wy = 0, wc = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::uint8_t *got = Px(out, x, y), *want = picture.Pixel(x, y);
                // Input stabilisation keeps no colour for alpha at most 0.02 (5/255): such a pixel
                // may come back darker, never brighter than its alpha.
                const int first = want[3] <= 5 ? 3 : 0;
                for (int ch = first; ch < 4; ++ch) {
                    const int d = std::abs(got[ch] - want[ch]);
                    if (d > worst) worst = d, wx = x, wy = y, wc = ch;
                }
                for (int ch = 0; ch < 3; ++ch) ASSERT_LE(got[ch], got[3]) << c.name << " at " << x << "," << y;
            }
        EXPECT_LE(worst, kTol) << c.name << ": channel " << wc << " at " << wx << "," << wy;
        Deinstantiate(id);
    }
}

TEST_F(LookTest, TrailsLeaveTheFigureOnTheSideTheDirectionNames) {
    // A disc in the middle; four strips beside it. The trail is the only thing that gives alpha
    // outside the figure, so the strips away from the trail stay exactly transparent.
    constexpr int W = 96, H = 54;
    constexpr float cx = 48, cy = 27, r = 8;
    const fxhost::Image disc = noxtest::KeyedDisc(W, H, cx, cy, r);
    enum Side { kRight, kAbove, kLeft, kBelow };
    const char* names[] = {"right", "above", "left", "below"};
    // Alpha summed over a strip 2..14 pixels off the disc's bounding box on one side.
    auto strip = [&](const fxhost::Image& img, Side side, int* maxAlpha) {
        long sum = 0;
        *maxAlpha = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool rows = y >= cy - r && y < cy + r, cols = x >= cx - r && x < cx + r;
                bool in = false;
                if (side == kRight) in = rows && x >= cx + r + 2 && x < cx + r + 14;
                if (side == kLeft) in = rows && x < cx - r - 2 && x >= cx - r - 14;
                if (side == kAbove) in = cols && y < cy - r - 2 && y >= cy - r - 14;
                if (side == kBelow) in = cols && y >= cy + r + 2 && y < cy + r + 14;
                if (!in) continue;
                sum += Alpha(img, x, y);
                *maxAlpha = std::max(*maxAlpha, Alpha(img, x, y));
            }
        return sum;
    };
    struct Case {
        float direction;
        Side side;
    } cases[] = {{0, kRight}, {90, kAbove}, {180, kLeft}, {270, kBelow}};
    for (const Case& c : cases) {
        FFInstanceID id = Make(W, H, {{kDirection, c.direction}, {kLength, 0.6f}, {kAlways, 0.5f}});
        ASSERT_NE(id, nullptr);
        const fxhost::Image out = Still(id, disc, 1.0);
        for (int s = 0; s < 4; ++s) {
            int peak = 0;
            const long sum = strip(out, static_cast<Side>(s), &peak);
            if (s == c.side) {
                EXPECT_GE(peak, TrailLevel(10)) << "Direction " << c.direction << ": no trail " << names[s];
                EXPECT_GT(sum, 20 * 255) << "Direction " << c.direction << ": thin trail " << names[s];
            } else {
                EXPECT_EQ(sum, 0) << "Direction " << c.direction << ": trail " << names[s];
            }
        }
        Deinstantiate(id);
    }
}

TEST_F(LookTest, TrailAlphaFadesFromTwentyToOneTwentyFirstAlongEachBand) {
    // 96 rows: each pixel row is its own band, and at Length 1 a trail sample step is at least
    // 0.225 x 96 / 20 > 1 pixel, so walking out of the figure every sample weight 20/21 ... 1/21
    // is met in turn: the first trail pixel holds 20/21, each next one the same or one step
    // less, the last 1/21, and nothing follows.
    constexpr int W = 128, H = 96;
    constexpr float cx = 30, cy = 48, r = 12;
    const fxhost::Image disc = noxtest::KeyedDisc(W, H, cx, cy, r);
    FFInstanceID id = Make(W, H, {{kDirection, 0}, {kLength, 1}, {kAlways, 0.5f}, {kInertia, 0}});
    ASSERT_NE(id, nullptr);
    const fxhost::Image out = Still(id, disc, 2.0);
    int rowsWithTrail = 0, figureRows = 0;
    for (int y = 0; y < H; ++y) {
        int x = W - 1;
        while (x >= 0 && !InDisc(x, y, cx, cy, r)) --x;
        if (x < 0) continue;  // the row misses the figure
        ++figureRows;
        ++x;  // first pixel right of the figure
        std::vector<int> alphas;
        for (int i = x; i < W; ++i) alphas.push_back(Alpha(out, i, y));
        if (alphas[0] == 0) {
            for (int i = 0; i < static_cast<int>(alphas.size()); ++i)
                ASSERT_EQ(alphas[i], 0) << "a gap band with a trail at " << x + i << "," << y;
            continue;
        }
        ++rowsWithTrail;
        ASSERT_NEAR(alphas[0], TrailLevel(1), kTol) << "row " << y;
        int k = 1, i = 1;
        for (; i < static_cast<int>(alphas.size()) && alphas[i] > 0; ++i) {
            const bool same = std::abs(alphas[i] - TrailLevel(k)) <= kTol;
            const bool next = k < 20 && std::abs(alphas[i] - TrailLevel(k + 1)) <= kTol;
            ASSERT_TRUE(same || next) << "row " << y << " pixel " << x + i << ": alpha " << alphas[i]
                                      << " after weight " << k << "/21";
            if (!same) ++k;
        }
        EXPECT_EQ(k, 20) << "row " << y << " ends at weight " << 21 - k << "/21";
        for (; i < static_cast<int>(alphas.size()); ++i) ASSERT_EQ(alphas[i], 0) << "row " << y;
        // Left of the figure nothing trails.
        for (int j = 0; j < cx - r - 1; ++j) ASSERT_EQ(Alpha(out, j, y), 0) << j << "," << y;
    }
    // About a quarter of the bands are gaps at any moment.
    EXPECT_GT(rowsWithTrail, figureRows / 3);
    EXPECT_LT(rowsWithTrail, figureRows);
}

TEST_F(LookTest, GlowDrawsTheOutlineInsideTheFigureOnlyAndZeroGlowNone) {
    constexpr int W = 96, H = 54;
    constexpr float cx = 40, cy = 27, r = 12;
    const fxhost::Image disc = noxtest::KeyedDisc(W, H, cx, cy, r, 60, 90, 140);
    for (float glow : {0.0f, 1.0f}) {
        FFInstanceID id = Make(W, H, {{kGlow, glow}, {kDirection, 0}});
        ASSERT_NE(id, nullptr);
        const fxhost::Image out = Still(id, disc, 1.0);
        int lift = 0;  // strongest brightening of a figure pixel, counted on its weakest channel
        for (int y = 0; y < H; ++y) {
            int rightmost = -1;
            for (int x = 0; x < W; ++x)
                if (InDisc(x, y, cx, cy, r)) rightmost = x;
            for (int x = 0; x < W; ++x) {
                const std::uint8_t *got = Px(out, x, y), *in = disc.Pixel(x, y);
                if (InDisc(x, y, cx, cy, r)) {
                    int weakest = 255;
                    for (int ch = 0; ch < 3; ++ch) weakest = std::min(weakest, got[ch] - in[ch]);
                    lift = std::max(lift, weakest);
                    const bool deep = InDisc(x, y, cx, cy, r - 3) && InDisc(x - 1, y, cx, cy, r - 3) &&
                                      InDisc(x + 1, y, cx, cy, r - 3);
                    if (glow == 0.0f || deep) {
                        for (int ch = 0; ch < 4; ++ch)
                            ASSERT_NEAR(got[ch], in[ch], kTol) << "Glow " << glow << " at " << x << "," << y;
                    }
                } else if (x < rightmost || rightmost < 0) {
                    // Outside the figure and off the trail side: no halo, no trail.
                    ASSERT_EQ(got[3], 0) << "Glow " << glow << " at " << x << "," << y;
                }
            }
        }
        if (glow > 0.0f) {
            EXPECT_GE(lift, 60) << "no white outline";
        }
        Deinstantiate(id);
    }
}

TEST_F(LookTest, BandPatternChangesExactlyWhenTheEighthOfASecondDoes) {
    constexpr int W = 96, H = 54;
    const fxhost::Image disc = noxtest::KeyedDisc(W, H, 30, 27, 10);
    FFInstanceID id = Make(W, H, {{kLength, 1}, {kInertia, 0}});
    ASSERT_NE(id, nullptr);
    // floor(time x 8): 16, 16, 16 | 17, 17, 17 | 18. 2.125 and 2.25 are exact in binary.
    const double times[] = {2.0, 2.06, 2.124, 2.125, 2.2, 2.2499, 2.25};
    std::vector<fxhost::Image> outs;
    for (double t : times) outs.push_back(Still(id, disc, t, 3));
    auto same = [](const fxhost::Image& a, const fxhost::Image& b) { return a.rgba == b.rgba; };
    for (std::size_t i = 1; i < outs.size(); ++i) {
        const bool sameSlot = std::floor(times[i] * 8) == std::floor(times[i - 1] * 8);
        EXPECT_EQ(same(outs[i], outs[i - 1]), sameSlot) << "time " << times[i - 1] << " -> " << times[i];
    }
}

TEST_F(LookTest, TrailCarriesTheHueAndScanlinesDimOneRowInThree) {
    // A black figure: the trail has no picture colour of its own, only the tint. Over a
    // transparent background a pixel whose nearest counting sample has weight h shows, in
    // premultiplied output, tint x 0.5 x h^3 x (1 or 0.7): h once for the tint's strength, once
    // for the mix into the background and once for coverage. The 0.7 rows are those whose GL
    // row (bottom first) is a multiple of three, which also pins the picture's orientation.
    constexpr int W = 96, H = 54;
    const fxhost::Image disc = noxtest::KeyedDisc(W, H, 24, 27, 12, 0, 0, 0);
    struct Case {
        float hue;
        float tint[3];
    } cases[] = {{0.0f, {1, 0.3f, 0.3f}}, {1.0f / 3.0f, {0.3f, 1, 0.3f}}, {2.0f / 3.0f, {0.3f, 0.3f, 1}}};
    for (const Case& c : cases) {
        FFInstanceID id = Make(W, H, {{kHue, c.hue}, {kLength, 1}, {kGlow, 0}, {kInertia, 0}});
        ASSERT_NE(id, nullptr);
        const fxhost::Image out = Still(id, disc, 3.0);
        int checked = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 37; x < W; ++x) {  // right of the figure
                const std::uint8_t* p = Px(out, x, y);
                if (p[3] == 0) continue;
                const int k = static_cast<int>(std::lround(21.0 * (1.0 - p[3] / 255.0)));
                ASSERT_NEAR(p[3], TrailLevel(k), kTol) << x << "," << y;
                const double h = 1.0 - k / 21.0;
                const int glRow = H - 1 - y;
                auto near = [&](double dim) {
                    for (int ch = 0; ch < 3; ++ch)
                        if (std::abs(p[ch] - 255.0 * c.tint[ch] * 0.5 * h * h * h * dim) > kTol) return false;
                    return true;
                };
                // Rows 3n + 1 sit exactly on the stripe threshold (fract = 0.5), where float
                // rounding of the interpolated coordinate decides; either shade is accepted there.
                const bool ok = glRow % 3 == 0 ? near(0.7) : glRow % 3 == 2 ? near(1.0) : near(0.7) || near(1.0);
                ASSERT_TRUE(ok) << "Hue " << c.hue << " at " << x << "," << y << " (GL row " << glRow
                                << ", weight " << 21 - k << "/21): " << int(p[0]) << " " << int(p[1]) << " "
                                << int(p[2]) << " " << int(p[3]);
                ++checked;
            }
        EXPECT_GT(checked, 100) << "Hue " << c.hue;
        Deinstantiate(id);
    }
}

TEST_F(LookTest, WithAlwaysAtZeroOnlyMovementTrails) {
    constexpr int W = 96, H = 54;
    FFInstanceID id = Make(W, H, {{kAlways, 0}, {kLength, 0.8f}, {kInertia, 0}});
    ASSERT_NE(id, nullptr);
    auto outsideAlpha = [&](const fxhost::Image& out, float cx) {
        long sum = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (!InDisc(x, y, cx, 27, 11)) sum += Alpha(out, x, y);
        return sum;
    };
    // Still: the motion history stays empty, so nothing counts.
    const fxhost::Image still = Still(id, noxtest::KeyedDisc(W, H, 30, 27, 10), 1.0, 6);
    EXPECT_EQ(outsideAlpha(still, 30), 0);
    // Moving right 2 pixels a frame at 30 frames a second: the leading part smears.
    fxhost::Image out;
    float cx = 30;
    for (int f = 0; f < 8; ++f, cx += 2) {
        ASSERT_TRUE(host->SetTime(id, 1.0 + (f + 1) / 30.0));
        ASSERT_TRUE(RenderFrame(id, noxtest::KeyedDisc(W, H, cx, 27, 10), W, H, &out));
    }
    EXPECT_GT(outsideAlpha(out, cx - 2), 10 * 255);
}
