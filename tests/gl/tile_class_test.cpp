// The tile passes tell each tile of the main pass what of the look can show there: live or quiet,
// the part of the reach where the person can be met, whether the person can be at the tile's
// pixels, whether every colour within reach is finite, and whether the displacement of the look
// moves anything. A wrong answer lets a tile skip work that would have shown, so each flag is
// checked where it must be set and where it may be cleared.
#include <cmath>
#include <limits>
#include <vector>

#include "TilesFixture.h"

namespace noxtest {
namespace {

constexpr int W = 256, H = 144;  // tiles of 32 pixels: 8 x 5
constexpr int kTile = 32, kCols = 8, kRows = 5;
constexpr int kFieldW = 64, kFieldH = 36;

struct Tile {
    bool live, near, still, finite;
    int t0, t1;  // the reach part in 255ths
};

class TileClassTest : public TilesTest {
protected:
    void SetUp() override {
        TilesTest::SetUp();
        if (HasFatalFailure()) return;
        tiles_.PrepareGrids(W, H);
        ASSERT_TRUE(tiles_.HasGrids(W, H));
        input_.assign(static_cast<size_t>(W) * H * 4, 0.0f);
        phys_.assign(static_cast<size_t>(kFieldW) * kFieldH * 4, 0.0f);
    }
    // An opaque white block of pixels x0..x1, y0..y1 (y up) in the input.
    void Person(int x0, int x1, int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                for (int c = 0; c < 4; ++c) input_[(static_cast<size_t>(y) * W + x) * 4 + c] = 1.0f;
    }

    std::vector<Tile> Classify(float trailX, float stillLimit) {
        glGenTextures(2, textures_);
        glBindTexture(GL_TEXTURE_2D, textures_[0]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, W, H, 0, GL_RGBA, GL_FLOAT, input_.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, textures_[1]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kFieldW, kFieldH, 0, GL_RGBA, GL_FLOAT, phys_.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        zirod::TileFrame f;
        f.input = textures_[0];
        f.width = W;
        f.height = H;
        f.reach.trailX = trailX;
        f.reach.radiusX = 2.0f / W;
        f.reach.radiusY = 2.0f / H;
        f.physField = textures_[1];
        f.stillReachX = 0.04f * H / W;
        f.stillReachY = 0.04f;
        f.stillLimit = stillLimit;
        EXPECT_TRUE(tiles_.Classify(f, quad_));
        std::vector<unsigned char> px(kCols * kRows * 4);
        glBindTexture(GL_TEXTURE_2D, tiles_.ClassTexture(W, H));
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        std::vector<Tile> out;
        for (int i = 0; i < kCols * kRows; ++i) {
            const unsigned char* c = &px[static_cast<size_t>(i) * 4];
            out.push_back({c[0] > 127, (c[3] & 128) != 0, (c[3] & 64) != 0, (c[3] & 32) != 0, c[1], c[2]});
        }
        return out;
    }

    static const Tile& At(const std::vector<Tile>& t, int col, int row) { return t[static_cast<size_t>(row) * kCols + col]; }

    std::vector<float> input_, phys_;
};

TEST_F(TileClassTest, ATrailReachesDownstreamTilesFromThePartOfItsReachWhereThePersonIs) {
    Person(72, 82, 70, 80);  // in tile (2, 2)
    // The look reaches from a pixel back along trail: tiles to the right of the person see it.
    // Decisions are per tile, so a tile whose radius touches the person's tile counts as near it.
    const float trail = 100.0f / W;
    const std::vector<Tile> t = Classify(trail, 0.0014f);
    EXPECT_TRUE(At(t, 2, 2).live && At(t, 2, 2).near) << "the person's own tile";
    EXPECT_EQ(At(t, 2, 2).t0, 0);
    EXPECT_FALSE(At(t, 0, 2).live) << "upstream of the person";
    EXPECT_FALSE(At(t, 5, 0).live) << "another row";
    EXPECT_FALSE(At(t, 7, 2).live) << "beyond the reach";
    for (int col = 3; col <= 6; ++col) {
        const Tile& d = At(t, col, 2);
        EXPECT_TRUE(d.live) << col;
        if (col >= 4) {
            EXPECT_FALSE(d.near) << col;
        }
        // Every point of the tile meets the person only for t between these (in 255ths of the
        // reach): the nearest pixel is col * 32 - 82 pixels from the person, the farthest
        // (col + 1) * 32 - 72, each widened by the radius of 2 pixels.
        const double nearest = (col * kTile - 82 - 2) / 100.0, farthest = ((col + 1) * kTile - 72 + 2) / 100.0;
        EXPECT_LE(d.t0, std::floor(nearest * 255.0) + 0.5) << col;
        EXPECT_GE(d.t1, std::ceil(std::min(1.0, farthest) * 255.0) - 0.5) << col;
        if (col >= 4) {
            EXPECT_GT(d.t0, 0) << col << ": a far tile does not need the first steps";
        }
    }
}

TEST_F(TileClassTest, ANonFiniteColourCoversItsTileAndIsFlaggedWithinReach) {
    Person(40, 50, 70, 80);
    // Transparent, but not a number a filtered read could divide away.
    input_[(static_cast<size_t>(20) * W + 200) * 4 + 1] = std::numeric_limits<float>::infinity();
    const std::vector<Tile> t = Classify(0.0f, 0.0014f);
    EXPECT_TRUE(At(t, 6, 0).live && At(t, 6, 0).near);
    EXPECT_FALSE(At(t, 6, 0).finite);
    EXPECT_TRUE(At(t, 1, 2).finite) << "the person, far from it";
}

TEST_F(TileClassTest, ATileIsStillOnlyWhereNoDisplacementWithinTheLowPassReachMovesTheLook) {
    Person(40, 50, 70, 80);
    // One field texel near the picture's lower-left corner, displaced just above or below the
    // length that moves nothing.
    const struct {
        float length;
        bool cornerStill;
    } rows[] = {{0.0016f, false}, {0.0013f, true}, {std::nanf(""), false}};
    for (const auto& r : rows) {
        std::fill(phys_.begin(), phys_.end(), 0.0f);
        phys_[(static_cast<size_t>(2) * kFieldW + 2) * 4 + 2] = r.length;
        const std::vector<Tile> t = Classify(0.0f, 0.0014f);
        EXPECT_EQ(At(t, 0, 0).still, r.cornerStill) << r.length;
        EXPECT_EQ(At(t, 1, 0).still, r.cornerStill) << r.length << ": within the reach of 0.04 x aspect";
        EXPECT_TRUE(At(t, 7, 4).still) << r.length << ": the far corner";
    }
    // A limit below 0 (the sizes that read a pre-filtered field) leaves no tile still.
    const std::vector<Tile> none = Classify(0.0f, -1.0f);
    for (const Tile& tile : none) EXPECT_FALSE(tile.still);
}

}  // namespace
}  // namespace noxtest
