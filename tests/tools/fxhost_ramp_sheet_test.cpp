// Parameter automation and sheets: a ramp runs from its first value to its last over the clip, a
// switch changes a value at its frame, and a sheet lays one row per value and one column per moment.
#include <algorithm>

#include "FxhostRun.h"

namespace noxtest {
namespace {

fxhost::Image Load(const fs::path& path) {
    fxhost::Image image;
    std::string why;
    EXPECT_TRUE(fxhost::LoadPng(path.string(), &image, &why)) << why;
    return image;
}

int MaxAlpha(const fxhost::Image& image) {
    int a = 0;
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) a = std::max<int>(a, image.rgba[i]);
    return a;
}

// The passthrough fixture scales its input by Opacity, so the performer's alpha shows the value.
TEST_F(ToolTest, ARampReachesBothEnds) {
    struct Case {
        const char* ramp;
        int first, middle, last;
    } cases[] = {{"Opacity=0..1", 0, 128, 255},
                 {"Opacity=1..0.5", 255, 191, 128},
                 // A switch holds its first value until its frame and its second from it on.
                 {"Opacity=0.25..1@2", 64, 255, 255},
                 {"Opacity=1..0@3", 255, 255, 0}};
    for (const Case& c : cases) {
        fs::remove_all(dir / "ramp");
        const RunResult r = Fxhost({"render", NOX_TEST_PASSTHROUGH_PATH, "--size", "64x36", "--frames", "5", "--set",
                                    c.ramp, "--out", Path("ramp"), "--quiet"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NEAR(MaxAlpha(Load(dir / "ramp" / "frame_0000.png")), c.first, 2) << c.ramp;
        EXPECT_NEAR(MaxAlpha(Load(dir / "ramp" / "frame_0002.png")), c.middle, 2) << c.ramp;
        EXPECT_NEAR(MaxAlpha(Load(dir / "ramp" / "frame_0004.png")), c.last, 2) << c.ramp;
    }
}

TEST_F(ToolTest, ASheetHasOneLabelledRowPerValueAndOneColumnPerMoment) {
    const RunResult r =
        Fxhost({"sheet", NOX_TEST_PASSTHROUGH_PATH, "--param", "Opacity", "--values", "0,1", "--moments", "3",
                "--frames", "4", "--size", "32x18", "--out", Path("sheet.png"), "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("2 rows x 3 columns of 32x18"), std::string::npos) << r.out;
    const fxhost::Image sheet = Load(dir / "sheet.png");
    const int cell = 32, gap = 2, columns = 3;
    const int x0 = sheet.width - (columns * cell + (columns - 1) * gap);
    const int lastRow = sheet.height - 18, firstRow = lastRow - gap - 18;
    ASSERT_GT(x0, 0);
    ASSERT_GT(firstRow, 0);
    // A cell's content: anything but the plain cell backdrop.
    const auto painted = [&](int cx, int cy) {
        for (int y = cy; y < cy + 18; ++y)
            for (int x = cx; x < cx + cell; ++x) {
                const std::uint8_t* p = sheet.Pixel(x, y);
                if (p[0] != 40 || p[1] != 40 || p[2] != 44) return true;
            }
        return false;
    };
    for (int c = 0; c < columns; ++c) {
        const int cx = x0 + c * (cell + gap);
        EXPECT_FALSE(painted(cx, firstRow)) << "Opacity 0, column " << c;
        EXPECT_TRUE(painted(cx, lastRow)) << "Opacity 1, column " << c;
    }
    // Labels: light text left of the cells in each row and above them.
    const auto lit = [&](int xa, int xb, int ya, int yb) {
        for (int y = ya; y < yb; ++y)
            for (int x = xa; x < xb; ++x)
                if (sheet.Pixel(x, y)[0] > 150) return true;
        return false;
    };
    EXPECT_TRUE(lit(0, x0, firstRow, firstRow + 18));
    EXPECT_TRUE(lit(0, x0, lastRow, lastRow + 18));
    EXPECT_TRUE(lit(x0, sheet.width, 0, firstRow));
}

}  // namespace
}  // namespace noxtest
