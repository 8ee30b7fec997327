// The debris layer through the built plugin, as a host runs it: frames without any live piece are
// exactly today's frames (at full and at half render scale), a moving performer sheds pieces that
// change the picture, and every frame is valid premultiplied colour with the host's state intact.
#include <cstring>

#include "PluginFixture.h"
#include "host/Performer.h"

using noxtest::PluginTest;

namespace {
constexpr FFUInt32 kDebris = 11, kMaterial = 14, kRenderScale = 20;
constexpr float kNone = 0.0f, kSparks = 9.0f;

int DifferingPixels(const fxhost::Image& a, const fxhost::Image& b) {
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) n += std::memcmp(a.Pixel(x, y), b.Pixel(x, y), 4) != 0 ? 1 : 0;
    return n;
}

bool ValidPremultiplied(const fxhost::Image& img) {
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t* p = img.Pixel(x, y);
            if (p[0] > p[3] || p[1] > p[3] || p[2] > p[3]) return false;
        }
    return true;
}
}  // namespace

class DebrisPluginTest : public PluginTest {
protected:
    // Two instances side by side on the same frames: one without debris, one with "Sparks".
    void Pair(float renderScale) {
        plain = Instantiate(W, H);
        sparks = Instantiate(W, H);
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(sparks, nullptr);
        for (FFInstanceID id : {plain, sparks}) {
            ASSERT_TRUE(host->SetParameter(id, kDebris, 1.0f));
            ASSERT_TRUE(host->SetParameter(id, kRenderScale, renderScale));
        }
        ASSERT_TRUE(host->SetParameter(plain, kMaterial, kNone));
        ASSERT_TRUE(host->SetParameter(sparks, kMaterial, kSparks));
    }
    void Both(const fxhost::Image& picture, double time, fxhost::Image* a, fxhost::Image* b) {
        ASSERT_TRUE(host->SetTime(plain, time));
        ASSERT_TRUE(host->SetTime(sparks, time));
        ASSERT_TRUE(RenderFrame(plain, picture, W, H, a));
        ASSERT_TRUE(RenderFrame(sparks, picture, W, H, b));
    }
    static constexpr int W = 64, H = 36;
    FFInstanceID plain = nullptr, sparks = nullptr;
};

TEST_F(DebrisPluginTest, WithoutLivePiecesTheFrameIsExactlyTodaysFrame) {
    // A still subject sheds no sparks, so the debris draw shows the effect layer alone.
    const fxhost::Image still = noxtest::KeyedDisc(W, H, 30, 18, 10);
    for (float scale : {1.0f, 3.0f}) {  // "Full", "50%"
        Pair(scale);
        for (int f = 0; f < 2; ++f) {
            fxhost::Image a, b;
            Both(still, 1.0 + f / 30.0, &a, &b);
            EXPECT_EQ(DifferingPixels(a, b), 0) << "Render_Scale " << scale << " frame " << f;
        }
        Deinstantiate(plain);
        Deinstantiate(sparks);
    }
}

TEST_F(DebrisPluginTest, AMovingPerformerShedsPiecesAtHalfRenderScale) {
    // At "50%" the pieces are drawn over the half-size layer at the full output size.
    for (float scale : {3.0f}) {
        Pair(scale);
        // Until a couple of frames after the first pieces show.
        int changed = 0;
        for (int f = 0; f < 20 && changed < 2; ++f) {
            const double time = 2.0 + f / 30.0;
            fxhost::Image a, b;
            Both(fxhost::RenderPerformer(W, H, time), time, &a, &b);
            EXPECT_TRUE(ValidPremultiplied(b)) << "frame " << f;
            changed += DifferingPixels(a, b) > 0 ? 1 : 0;
        }
        EXPECT_GT(changed, 0) << "Render_Scale " << scale;
        Deinstantiate(plain);
        Deinstantiate(sparks);
    }
}
