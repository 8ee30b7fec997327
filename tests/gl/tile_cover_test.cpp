// The cover pass marks a tile when any input texel a filtered read there can touch can give a
// person mask above 0, and flags the tiles whose texels hold a value that is not a number. A tile
// left unmarked that should be marked drops the look there; one marked that need not be costs
// only speed, but changes which program draws it, so the verdict must be exactly the rule's. The
// pass reads several texels per step of its loops, so the ends of each tile's texel range (and
// ranges whose length is no multiple of the step) are where a wrong read would hide: each case
// scatters texels that count over a quiet picture, many of them on those ends, and compares every
// tile with the rule computed here.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TilesFixture.h"

namespace noxtest {
namespace {

struct Range {
    int t0, t1;
};

// The texels a tile's filtered reads can touch along one axis, one more on each side, as the pass
// computes them in float.
Range TexelRange(int tile, float tileUV, float maxUV, int size) {
    const float texels = maxUV * static_cast<float>(size);
    const float lo = std::fmin(std::fmax(static_cast<float>(tile) * tileUV * texels - 0.5f, 0.0f), texels - 1.0f);
    const float hi = std::fmin(std::fmax(static_cast<float>(tile + 1) * tileUV * texels - 0.5f, 0.0f), texels - 1.0f);
    const auto clampTexel = [size](int t) { return t < 0 ? 0 : (t > size - 1 ? size - 1 : t); };
    return {clampTexel(static_cast<int>(std::floor(lo)) - 1), clampTexel(static_cast<int>(std::floor(hi)) + 2)};
}

struct Case {
    int w, h;    // the main pass's target
    int iw, ih;  // the input texture
    float maxU, maxV;
    bool floatInput;
    int maskSource;
    const char* what;
};

class TileCoverTest : public TilesTest {
protected:
    void SetUp() override {
        TilesTest::SetUp();
        if (HasFatalFailure()) return;
        glGenTextures(2, textures_);
        // A still displacement field: only the input decides here.
        const std::vector<float> still(8 * 8 * 4, 0.0f);
        glBindTexture(GL_TEXTURE_2D, textures_[1]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 8, 8, 0, GL_RGBA, GL_FLOAT, still.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // Runs the cover pass on `input` (iw x ih, rgba) and counts the tiles whose verdict (covered,
    // not finite) differs from the rule.
    void Check(const Case& c, const std::vector<float>& input, const char* fill) {
        glBindTexture(GL_TEXTURE_2D, textures_[0]);
        if (c.floatInput) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, c.iw, c.ih, 0, GL_RGBA, GL_FLOAT, input.data());
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, c.iw, c.ih, 0, GL_RGBA, GL_FLOAT, input.data());
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        tiles_.PrepareGrids(c.w, c.h);
        ASSERT_TRUE(tiles_.HasGrids(c.w, c.h));
        zirod::TileFrame f;
        f.input = textures_[0];
        f.maxU = c.maxU;
        f.maxV = c.maxV;
        f.width = c.w;
        f.height = c.h;
        f.physField = textures_[1];
        f.maskSource = c.maskSource;
        f.lumaKey = kLumaKey;
        glViewport(0, 0, c.w, c.h);
        ASSERT_TRUE(tiles_.Classify(f, quad_));
        const int tile = zirod::QuietTiles::TileSize(c.w, c.h);
        const int cols = (c.w + tile - 1) / tile, rows = (c.h + tile - 1) / tile;
        std::vector<unsigned char> grid(static_cast<std::size_t>(cols) * rows * 4);
        glBindTexture(GL_TEXTURE_2D, tiles_.CoverTexture(c.w, c.h));
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, grid.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

        // What the pass reads: 8-bit texels as the texture stores them.
        std::vector<float> read = input;
        if (!c.floatInput)
            for (float& v : read) v = std::round(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f) / 255.0f;
        const float tu = static_cast<float>(tile) / static_cast<float>(c.w);
        const float tv = static_cast<float>(tile) / static_cast<float>(c.h);
        const float quiet = kLumaKey - 0.04f - 2.0f / 255.0f;
        int wrong = 0, covered = 0;
        for (int ty = 0; ty < rows; ++ty)
            for (int tx = 0; tx < cols; ++tx) {
                const Range rx = TexelRange(tx, tu, c.maxU, c.iw), ry = TexelRange(ty, tv, c.maxV, c.ih);
                bool cover = false, clear = false, dark = false, notFinite = false;
                for (int y = ry.t0; y <= ry.t1; ++y)
                    for (int x = rx.t0; x <= rx.t1; ++x) {
                        const float* p = &read[(static_cast<std::size_t>(y) * c.iw + x) * 4];
                        for (int k = 0; k < 4; ++k) notFinite = notFinite || !std::isfinite(p[k]);
                        if (c.maskSource == 0) {
                            cover = cover || !(p[3] <= 0.0f);
                        } else {
                            const bool isClear = p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f && p[3] == 0.0f;
                            const bool isDark = p[3] == 1.0f && 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2] <= quiet;
                            clear = clear || isClear;
                            dark = dark || isDark;
                            cover = cover || !(isClear || isDark);
                        }
                    }
                cover = cover || (clear && dark) || notFinite;
                const unsigned char* g = &grid[(static_cast<std::size_t>(ty) * cols + tx) * 4];
                covered += cover ? 1 : 0;
                if ((g[0] > 127) != cover || (g[2] > 127) != notFinite) {
                    if (wrong++ < 3)
                        ADD_FAILURE() << c.what << ", " << fill << ": tile (" << tx << ", " << ty << ") covered "
                                      << (g[0] > 127) << " not finite " << (g[2] > 127) << ", the rule says "
                                      << cover << " and " << notFinite;
                }
            }
        EXPECT_EQ(wrong, 0) << c.what << ", " << fill;
        // The fixture is only worth its name where some tiles stay quiet and some are covered.
        EXPECT_GT(covered, 0) << c.what << ", " << fill;
        EXPECT_LT(covered, cols * rows) << c.what << ", " << fill;
    }

    static constexpr float kLumaKey = 0.12f;
};

TEST_F(TileCoverTest, EveryTileFollowsTheRuleAtTheEndsOfItsTexelRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {256, 144, 256, 144, 1.0f, 1.0f, false, 0, "alpha, input the target's size"},
        {256, 144, 256, 144, 1.0f, 1.0f, false, 1, "luma key"},
        {203, 117, 203, 117, 1.0f, 1.0f, false, 0, "odd sizes"},
        {250, 141, 333, 190, 0.9f, 0.8f, false, 1, "luma key, a larger padded input"},
        {300, 170, 151, 86, 151.0f / 160.0f, 86.0f / 96.0f, true, 0, "float, a smaller padded input"},
        {300, 170, 301, 171, 1.0f, 1.0f, true, 1, "float, luma key"},
    };
    for (const Case& c : cases) {
        const int tile = zirod::QuietTiles::TileSize(c.w, c.h);
        const int cols = (c.w + tile - 1) / tile, rows = (c.h + tile - 1) / tile;
        const float tu = static_cast<float>(tile) / static_cast<float>(c.w);
        const float tv = static_cast<float>(tile) / static_cast<float>(c.h);
        std::mt19937 rng(7);
        for (int seed = 0; seed < 4; ++seed) {
            // Quiet: transparent (alpha mode: any colour at alpha 0; luma key: clear on the left,
            // opaque and dark on the right, so that no tile holds both unless a texel is put there).
            std::vector<float> in(static_cast<std::size_t>(c.iw) * c.ih * 4, 0.0f);
            const auto at = [&](int x, int y) { return &in[(static_cast<std::size_t>(y) * c.iw + x) * 4]; };
            for (int y = 0; y < c.ih; ++y)
                for (int x = 0; x < c.iw; ++x) {
                    float* p = at(x, y);
                    if (c.maskSource == 0) {
                        p[0] = static_cast<float>(rng() % 256) / 255.0f;
                        p[1] = 0.5f;
                    } else if (x >= c.iw / 2) {
                        p[0] = p[1] = p[2] = 10.0f / 255.0f;
                        p[3] = 1.0f;
                    }
                }
            // Texels that count: at the first and last texel of random tiles' ranges, one beyond
            // them, and anywhere.
            const auto texelThatCounts = [&](float* p) {
                switch (rng() % 4) {
                case 0: p[3] = 1.0f / 255.0f; p[0] = p[1] = p[2] = 0.0f; break;  // the faintest alpha
                case 1: p[0] = p[1] = p[2] = p[3] = 1.0f; break;
                case 2: p[0] = p[1] = p[2] = p[3] = 0.0f; break;  // clear among the dark
                default:
                    p[0] = p[1] = p[2] = 10.0f / 255.0f;
                    p[3] = 1.0f;  // dark among the clear
                }
                if (c.floatInput && rng() % 3 == 0) {
                    const float odd[3] = {nan, inf, -inf};
                    p[rng() % 3] = odd[rng() % 3];
                    p[3] = 0.0f;
                }
            };
            for (int k = 0; k < 6; ++k) {
                const Range rx = TexelRange(static_cast<int>(rng() % cols), tu, c.maxU, c.iw);
                const Range ry = TexelRange(static_cast<int>(rng() % rows), tv, c.maxV, c.ih);
                const int xs[4] = {rx.t0, rx.t1, rx.t0 - 1, rx.t1 + 1};
                const int ys[4] = {ry.t0, ry.t1, ry.t0 - 1, ry.t1 + 1};
                const int x = xs[rng() % 4], y = ys[rng() % 4];
                if (x >= 0 && x < c.iw && y >= 0 && y < c.ih) texelThatCounts(at(x, y));
            }
            texelThatCounts(at(static_cast<int>(rng() % c.iw), static_cast<int>(rng() % c.ih)));
            // A float input's largest finite values at alpha 0: quiet for the alpha mask, and no
            // sum of them may pass for a value that is not a number.
            if (c.floatInput) {
                float* p = at(static_cast<int>(rng() % c.iw), static_cast<int>(rng() % c.ih));
                p[0] = p[1] = p[2] = std::numeric_limits<float>::max();
                p[3] = 0.0f;
                float* q = at(std::min(c.iw - 1, static_cast<int>(p - in.data()) / 4 % c.iw + 1),
                              static_cast<int>(p - in.data()) / 4 / c.iw);
                q[0] = q[1] = q[2] = std::numeric_limits<float>::max();
                q[3] = 0.0f;
            }
            const std::string fill = "fill " + std::to_string(seed);
            Check(c, in, fill.c_str());
        }
    }
}

}  // namespace
}  // namespace noxtest
