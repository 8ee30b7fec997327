// The built-in performer: keyed figure, transparent background, soft edge, deterministic motion.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/Performer.h"

namespace {

using fxhost::Image;

// Renders the performer at fixed times and checks properties of the pixels, not a stored reference
// picture. The tests cover valid premultiplied colour with empty corners and a plausible covered
// area, then the width of the edge ramp, then repeatability and motion. Each picture depends on
// the size and time passed in, so a failure can be reproduced from those values alone.
TEST(HostPerformer, IsAPremultipliedFigureOnExactlyTransparentBlack) {
    const Image img = fxhost::RenderPerformer(96, 54, 1.25);
    ASSERT_EQ(img.width, 96);
    ASSERT_EQ(img.height, 54);
    long covered = 0;
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        const std::uint8_t a = img.rgba[i + 3];
        for (int c = 0; c < 3; ++c) ASSERT_LE(img.rgba[i + c], a) << "pixel " << i / 4 << " is not premultiplied";
        if (a == 0) {
            ASSERT_EQ(img.rgba[i] | img.rgba[i + 1] | img.rgba[i + 2], 0);
        }
        covered += a;
    }
    for (auto [x, y] : {std::pair{0, 0}, {95, 0}, {0, 53}, {95, 53}}) EXPECT_EQ(img.Pixel(x, y)[3], 0);
    // A person, not a speck nor a wall: between 3 % and 40 % of the frame.
    const double fraction = covered / (255.0 * 96 * 54);
    EXPECT_GT(fraction, 0.03);
    EXPECT_LT(fraction, 0.40);
}

TEST(HostPerformer, EdgeIsSoftButNarrow) {
    // Soft: no opaque pixel touches a transparent one, the ramp always passes through partial
    // coverage. Narrow: every partial pixel has an opaque pixel within 2 pixels.
    for (double t : {0.0, 0.5, 1.7}) {
        const Image img = fxhost::RenderPerformer(192, 108, t);
        // Neighbours outside the frame read the nearest border pixel, so the frame's edge never
        // counts as a hard edge. The limits 191 and 107 must follow the render size above.
        auto alpha = [&](int x, int y) { return img.Pixel(std::clamp(x, 0, 191), std::clamp(y, 0, 107))[3]; };
        int partial = 0;
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) {
                const int a = alpha(x, y);
                if (a == 255) {
                    // Only the four direct neighbours count here; an opaque pixel may touch a
                    // transparent one diagonally.
                    ASSERT_FALSE(alpha(x + 1, y) == 0 || alpha(x - 1, y) == 0 || alpha(x, y + 1) == 0 ||
                                 alpha(x, y - 1) == 0)
                        << "hard edge at " << x << "," << y << " t=" << t;
                } else if (a > 0) {
                    ++partial;
                    bool opaqueNear = false;
                    // Searches a 5 x 5 square, so a diagonal offset of (2, 2) still counts as
                    // near.
                    for (int dy = -2; dy <= 2 && !opaqueNear; ++dy)
                        for (int dx = -2; dx <= 2 && !opaqueNear; ++dx) opaqueNear = alpha(x + dx, y + dy) == 255;
                    ASSERT_TRUE(opaqueNear) << "edge wider than 2 px at " << x << "," << y << " t=" << t;
                }
            }
        }
        // Without this, an empty picture would pass both edge checks.
        EXPECT_GT(partial, 200) << "t=" << t;
    }
}

TEST(HostPerformer, SameTimeSamePictureAndTheLimbsMove) {
    const Image a = fxhost::RenderPerformer(96, 54, 2.0);
    EXPECT_EQ(a.rgba, fxhost::RenderPerformer(96, 54, 2.0).rgba);
    const Image b = fxhost::RenderPerformer(96, 54, 2.0 + 1.0 / 30.0);
    int changed = 0;
    // Starts at byte 3 to compare alpha only, so the outline itself must move; a change of colour
    // alone does not count.
    for (std::size_t i = 3; i < a.rgba.size(); i += 4) changed += a.rgba[i] != b.rgba[i];
    EXPECT_GT(changed, 20) << "one frame later the figure should have moved";
}

}  // namespace
