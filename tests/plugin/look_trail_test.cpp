// The SmearTracer look judged on the host's side of the plugin: small keyed pictures go through
// the built plugin and the readback is checked pixel by pixel. Image rows are top first, so "up"
// on screen is a smaller row index. A still picture is rendered a few frames before it is judged,
// since the analysis fields warm up and smooth over the first frames.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "PluginFixture.h"

using noxtest::PluginTest;

namespace {

enum Param : FFUInt32 {
    kDirection = 0, kLength = 1, kAlways = 2, kSplit = 3, kHue = 4, kGlow = 5, kVolume3D = 8, kMix = 9,
    kStudio3D = 10, kInertia = 16, kScope = 17, kMaskSource = 18,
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
