// The main pass drawn tile by tile (quiet tiles with the effect's quiet text) renders exactly the
// bytes the plugin rendered when every pixel ran the whole look. The clips are the hardest of the
// cases the change was checked on: every direction in one clip with the longest trails, motion
// alone deciding where trails start, the mask source switched while tiles are in use, an input
// padded to a power-of-two texture; then a reduced render scale with debris (the effect layer, our
// own target) and the largest inertia; opaque footage through the luma key, where quiet tiles show
// the picture itself, once with volume shading and once with the largest inertia, where quiet
// tiles the displacement cannot move draw without it. Frames from about the one where tiles first
// draw are compared.
//
// The reference pictures in tests/tools/data/tiles_*.png were rendered by the plugin before the
// main pass was drawn in tiles. Re-record them only when the pictures are meant to change, with
//     NOX_WRITE_TILES_REFERENCE=1 build/tests/tools_tests --gtest_filter='*Tile*'
// (NOX_REFERENCE_PLUGIN=PATH renders them through another build of the plugin).
#include <cstdlib>

#include "FxhostRun.h"

namespace noxtest {
namespace {

constexpr int kW = 256, kH = 144;  // tiles of 32 pixels: 8 x 5
constexpr int kFrames = 76, kFirstCompared = 44, kStep = 4;

TEST_F(ToolTest, TiledMainPassRendersTheSameBytesAsOneDraw) {
    const struct {
        const char* name;
        std::vector<std::string> sets;
        const char* pad;
    } clips[] = {
        {"sweep",
         {"Direction=0..360", "Length=1", "Always=0", "Glow=1", "Mask_Source=Alpha (NoxAlpha)..Luma Key@60",
          "Luma_Key=0.3"},
         "pot"},
        {"layer", {"Render_Scale=50%", "Material=Sparks", "Debris=1", "Direction=135", "Inertia=2", "Mix=0.5"}, nullptr},
        {"opaque", {"Mask_Source=Luma Key", "Luma_Key=0.7", "Direction=300", "Volume_3D=1"}, nullptr},
        {"still", {"Mask_Source=Luma Key", "Luma_Key=0.7", "Direction=210", "Inertia=2"}, nullptr},
    };
    // Opaque footage: moving bars and a bright sweep over darker ground.
    const std::string footage = Path("opaque.mp4");
    const RunResult made = RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=256x144:rate=30", "-frames:v", "16", "-pix_fmt", "yuv420p", footage});
    ASSERT_EQ(made.code, 0) << made.err;
    const char* writing = std::getenv("NOX_WRITE_TILES_REFERENCE");
    const char* other = std::getenv("NOX_REFERENCE_PLUGIN");
    const std::string plugin = other && *other ? other : NOX_PLUGIN_PATH;
    for (const auto& c : clips) {
        const std::string out = Path(c.name);
        std::vector<std::string> args = {"render", plugin, "--frames", std::to_string(kFrames), "--size",
                                         std::to_string(kW) + "x" + std::to_string(kH), "--out", out, "--quiet"};
        for (const std::string& s : c.sets) args.insert(args.end(), {"--set", s});
        if (c.pad) args.insert(args.end(), {"--pad", c.pad});
        if (std::string(c.name) == "opaque" || std::string(c.name) == "still")
            args.insert(args.end(), {"--input", footage});
        const RunResult r = Fxhost(args);
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
        fxhost::Image rendered;
        std::string error;
        ASSERT_TRUE(StackFrames(out, kW, kH, kFirstCompared, kStep, (kFrames - kFirstCompared) / kStep, &rendered, &error))
            << c.name << ": " << error;
        ExpectSameAsReference(c.name, rendered, kH, std::string(NOX_SOURCE_DIR "/tests/tools/data/tiles_") + c.name + ".png",
                              writing && *writing);
    }
}

}  // namespace
}  // namespace noxtest
