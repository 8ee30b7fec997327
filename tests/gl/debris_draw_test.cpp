// The debris draw: the output is the effect layer where no piece is, back pieces hide behind
// opaque picture while front pieces cover it, "Digital" pieces blink out by the hash, and every
// material yields valid premultiplied colour everywhere.
#include <cmath>

#include "DebrisFixture.h"

using noxtest::DebrisParams;
using noxtest::DebrisTest;
using noxtest::Floating;
using noxtest::MaterialValue;
using noxtest::Piece;

namespace {

// An opaque white atlas: every tile then has picture, whatever was cut before.
void FillAtlas(GLuint atlas) {
    std::vector<float> white(384 * 256 * 4, 1.0f);
    glBindTexture(GL_TEXTURE_2D, atlas);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 384, 256, GL_RGBA, GL_FLOAT, white.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Output pixel (x, y) for a point in UV.
int PixelX(float u, int w) { return std::min(w - 1, std::max(0, static_cast<int>(u * w))); }

}  // namespace

TEST_F(DebrisTest, WithoutLivePiecesTheOutputIsTheEffectLayer) {
    // A picture with soft edges, partial alpha and colour; still, so "Sparks" tears nothing off.
    input.Upload([](float u, float v) {
        return noxtest::Premul(u, v, 0.5f, std::fabs(std::sin(7.0f * u + 3.0f * v)));
    });
    DebrisParams p;
    p.material = MaterialValue("Sparks");
    for (int f = 0; f < 3; ++f) {
        ASSERT_TRUE(Step(p));
        ASSERT_EQ(LiveCount(ReadPieces()), 0);
        const noxtest::Image layer = noxtest::ReadTexture(debris.EffectLayer()->texture, W, H);
        const noxtest::Image out = Output();
        for (size_t i = 0; i < out.px.size(); ++i) {
            ASSERT_EQ(out.px[i].r, layer.px[i].r) << i;
            ASSERT_EQ(out.px[i].g, layer.px[i].g) << i;
            ASSERT_EQ(out.px[i].b, layer.px[i].b) << i;
            ASSERT_EQ(out.px[i].a, layer.px[i].a) << i;
        }
    }
}

TEST_F(DebrisTest, OpaquePictureHidesBackPiecesButNotFrontOnes) {
    ASSERT_TRUE(debris.Setup(W, H, W, H));
    struct Case {
        const char* what;
        float layerAlpha;
        float z;
        bool shows;
    } cases[] = {
        {"behind, opaque picture", 1.0f, 0.0f, false},
        {"in front, opaque picture", 1.0f, -0.5f, true},
        {"behind, no picture", 0.0f, 0.0f, true},
        {"in front, no picture", 0.0f, -0.5f, true},
    };
    layerPicture.Create(W, H);
    for (const Case& c : cases) {
        layerPicture.Fill(noxtest::Grey(0.2f, c.layerAlpha));
        Piece piece = Floating(0.5f, 0.5f, 0.06f);
        piece.z = c.z;
        Inject({piece});
        FillAtlas(debris.AtlasTexture());
        DebrisParams p;
        p.material = MaterialValue("Fragment");
        ASSERT_TRUE(Step(p));
        const noxtest::Image out = Output();
        const noxtest::Px centre = out.At(W / 2, H / 2);
        const noxtest::Px corner = out.At(2, H - 3);  // far from the piece: the layer itself
        EXPECT_NEAR(corner.a, c.layerAlpha, 1e-6f) << c.what;
        const bool differs = std::fabs(centre.r - corner.r) > 0.05f || std::fabs(centre.a - corner.a) > 0.05f;
        EXPECT_EQ(differs, c.shows) << c.what;
    }
}

TEST_F(DebrisTest, DigitalPiecesBlinkOutByTheHashOfEachFifteenthOfASecond) {
    ASSERT_TRUE(debris.Setup(W, H, W, H));
    // 96 weightless pieces on a grid, each big enough to cover its own quantised cell.
    std::vector<Piece> pieces;
    for (int i = 0; i < 96; ++i) {
        Piece p = Floating((i % 12 + 0.5f) / 12.0f, (i / 12 + 0.5f) / 8.0f, 0.05f);
        p.life = 0.95f;
        pieces.push_back(p);
    }
    Inject(pieces);
    FillAtlas(debris.AtlasTexture());
    DebrisParams p;
    p.material = MaterialValue("Digital");
    p.dt = 0.037f;  // 15 x the clock never lands near a whole number
    int hidden = 0, counted = 0, mismatches = 0;
    const float aspect = static_cast<float>(W) / H;
    for (int f = 0; f < 10; ++f) {
        ASSERT_TRUE(Step(p));
        const float ptime = debris.Clock().seconds;
        const std::vector<Piece> now = ReadPieces();
        const noxtest::Image out = Output();
        for (int i = 0; i < 96; ++i) {
            const float h = noxtest::H21(static_cast<float>(i), std::floor(15.0f * ptime));
            if (std::fabs(h - 0.18f) < 0.01f) continue;  // too close to call across float paths
            // The centre of the piece's grid cell, as the draw snaps it.
            const float persp = 2.0f / std::max(2.0f + now[i].z, 0.35f);
            const float q = std::max(now[i].size * persp, 0.004f);
            const float cx = aspect / 2 + (now[i].x * aspect - aspect / 2) * persp;
            const float cy = 0.5f + (now[i].y - 0.5f) * persp;
            const float px = (std::floor(cx / q) + 0.5f) * q / aspect, py = (std::floor(cy / q) + 0.5f) * q;
            const bool visible = out.At(PixelX(px, W), PixelX(py, H)).a > 0.3f;
            const bool blinks = h < 0.18f;
            mismatches += visible == blinks ? 1 : 0;
            hidden += blinks ? 1 : 0;
            ++counted;
        }
        // Keep the pieces young and in place so only the blinking changes.
        Inject(pieces);
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_NEAR(static_cast<double>(hidden) / counted, 0.18, 0.05);
}

TEST_F(DebrisTest, EveryMaterialYieldsValidPremultipliedColourEverywhere) {
    for (int preset = 0; preset < zirod::kDebrisPresetCount; ++preset) {
        KillAll();
        DebrisParams p;
        p.material = static_cast<float>(preset + 2);
        int live = 0;
        float x = 20.0f;
        for (int f = 0; f < 7; ++f, x += 4.0f) {
            input.Upload(noxtest::Disc(x, 24.0f, 16.0f, W, H, {0.95f, 0.5f, 0.2f, 1.0f}));
            ASSERT_TRUE(Step(p));
            const noxtest::Image out = Output();
            for (int y = 0; y < H; ++y)
                for (int xx = 0; xx < W; ++xx) {
                    const noxtest::Px c = out.At(xx, y);
                    ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a))
                        << zirod::kDebrisPresets[preset].name << " frame " << f << " at " << xx << "," << y;
                    ASSERT_GE(c.a, 0.0f);
                    ASSERT_LE(c.a, 1.0f);
                    ASSERT_GE(std::min(c.r, std::min(c.g, c.b)), 0.0f) << zirod::kDebrisPresets[preset].name;
                    ASSERT_LE(std::max(c.r, std::max(c.g, c.b)), c.a) << zirod::kDebrisPresets[preset].name;
                }
        }
        live = LiveCount(ReadPieces());
        EXPECT_GT(live, 0) << zirod::kDebrisPresets[preset].name;
    }
}
