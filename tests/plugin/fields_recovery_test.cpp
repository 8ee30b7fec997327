// What the analysis fields leave behind, seen from the host: once the performer has gone the
// picture goes back to exactly nothing, and a burst of hostile parameter values poisons no frame
// after the time a fresh instance needs to warm up.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "PluginFixture.h"
#include "host/Performer.h"

using noxtest::PluginTest;

namespace {

constexpr int W = 64, H = 36;

class FieldsRecovery : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        ASSERT_TRUE(host->QueryParameters(&params));
    }
    FFUInt32 Index(const char* name) const {
        for (const auto& p : params)
            if (p.name == name) return p.index;
        ADD_FAILURE() << "no parameter " << name;
        return 0;
    }
    // One frame of `picture` at effect time `seconds`.
    fxhost::Image Frame(FFInstanceID id, const fxhost::Image& picture, double seconds) {
        fxhost::Image out;
        EXPECT_TRUE(host->SetTime(id, seconds));
        EXPECT_TRUE(RenderFrame(id, picture, W, H, &out));
        return out;
    }
    std::vector<fxhost::ParamInfo> params;
};

// A keyed disc whose edge fades out over three pixels, like a soft matte: as it moves, edge
// pixels lose only part of their alpha from one frame to the next.
fxhost::Image SoftDisc(float cx, float cy, float radius) {
    fxhost::Image img(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            const float a = std::min(1.0f, std::max(0.0f, (radius + 1.5f - d) / 3.0f));
            const auto level = [a](float c) { return static_cast<std::uint8_t>(std::lround(c * a * 255.0f)); };
            std::uint8_t* p = img.Pixel(x, y);
            p[0] = level(0.9f), p[1] = level(0.7f), p[2] = level(0.35f), p[3] = level(1.0f);
        }
    return img;
}

int NonZeroPixels(const fxhost::Image& img) {
    int n = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t* p = img.Pixel(x, y);
            n += (p[0] | p[1] | p[2] | p[3]) != 0 ? 1 : 0;
        }
    return n;
}

// Pixels where some channel differs by more than two levels.
int DifferentPixels(const fxhost::Image& a, const fxhost::Image& b) {
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 4; ++c)
                if (std::abs(a.Pixel(x, y)[c] - b.Pixel(x, y)[c]) > 2) {
                    ++n;
                    break;
                }
    return n;
}

}  // namespace

TEST_F(FieldsRecovery, NothingStaysWhereThePerformerWasOnceTheInputIsEmpty) {
    // A soft-edged keyed figure walks right for half a second and leaves; the input is then
    // fully transparent, so every output pixel must come to exactly 0 and stay there.
    constexpr int kWalk = 30, kBound = 180;
    const fxhost::Image empty(W, H);
    for (float edgeSmooth : {0.8f, 1.0f}) {
        FFInstanceID id = Instantiate(W, H);
        ASSERT_NE(id, nullptr);
        ASSERT_TRUE(host->SetParameter(id, Index("Always"), 0.0f));
        ASSERT_TRUE(host->SetParameter(id, Index("Inertia"), 0.0f));
        ASSERT_TRUE(host->SetParameter(id, Index("Edge_Smooth"), edgeSmooth));
        int f = 0;
        for (; f < kWalk; ++f) Frame(id, SoftDisc(12.0f + f, 18.0f, 7.0f), f / 60.0);
        int clearSince = -1, left = 0;
        for (int i = 0; i < kBound && (clearSince < 0 || i - clearSince < 10); ++i, ++f) {
            left = NonZeroPixels(Frame(id, empty, f / 60.0));
            if (left != 0) {
                clearSince = -1;
            } else if (clearSince < 0) {
                clearSince = i;
            }
        }
        EXPECT_GE(clearSince, 0) << "Edge_Smooth " << edgeSmooth << ": " << left << " pixels still not 0 after "
                                 << kBound << " frames of empty input";
        Deinstantiate(id);
    }
}

TEST_F(FieldsRecovery, HostileValuesForAFewFramesLeaveNoLastingDamage) {
    // Every float parameter at once gets a hostile value for three frames (a host may refuse some
    // of them); then the defaults come back. 48 frames later the picture must be as close to what
    // a fresh instance makes of the same 48 frames as it is without the hostile frames: the
    // body's velocity memory is slower than that, so some history difference is expected, but
    // a value fed back for good shows as far more (one in eight pixels, before this was mended).
    constexpr int kBefore = 12, kBad = 3, kAfter = 48;
    auto picture = [](int f) { return fxhost::RenderPerformer(W, H, f / 60.0); };
    const int start = kBefore + kBad;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Without `hostile`: the same frames, no hostile values.
    auto run = [&](int first, bool hostile, float value) {
        fxhost::Image out;
        FFInstanceID id = Instantiate(W, H);
        EXPECT_NE(id, nullptr);
        if (!id) return out;
        for (int f = first; f < start + kAfter; ++f) {
            for (const auto& p : params) {
                if (!hostile || p.IsOption() || p.IsText()) continue;
                if (f == kBefore) host->SetParameter(id, p.index, value);  // may be refused
                if (f == start) {
                    EXPECT_TRUE(host->SetParameter(id, p.index, p.defaultValue));
                }
            }
            out = Frame(id, picture(f), f / 60.0);
        }
        Deinstantiate(id);
        return out;
    };
    const fxhost::Image fresh = run(start, false, 0.0f);
    ASSERT_GT(NonZeroPixels(fresh), 0);
    const int history = DifferentPixels(run(0, false, 0.0f), fresh);
    for (float value : {nan, inf, -inf, 1e30f, -1e30f})
        EXPECT_LE(DifferentPixels(run(0, true, value), fresh), history + W * H / 100)
            << value << " (without it " << history << " pixels differ)";
}
