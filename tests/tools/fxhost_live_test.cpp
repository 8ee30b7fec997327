// A live show through fxhost: `bench --live` turns every control in turn and reports the frames
// that pay for each change; clips whose controls change while they run render every frame exactly
// as the plugin rendered before its programs were compiled and warmed ahead of need, whether a
// change comes while that work is still under way or long after it, and once the main program
// built for the Scope / Mask_Source in use draws instead of the main program. Pictures never
// depend on when the driver finished. The input reaches the plugin the way the texture options
// ask, as other hosts hand theirs over.
//
// The reference frames in tests/tools/data/switch_*.png were rendered by the plugin as it was
// before the warm-up existed, each clip's frames stacked top to bottom. Re-record them only when
// the pictures are meant to change, with
//     NOX_WRITE_SWITCH_REFERENCE=1 build/tests/tools_tests --gtest_filter='*SwitchingClips*'
// (NOX_REFERENCE_PLUGIN=PATH renders them through another build of the plugin).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "FxhostRun.h"

namespace noxtest {
namespace {

constexpr int kW = 64, kH = 36;

struct Clip {
    const char* name;
    int frames;
    std::vector<std::string> sets;
};

TEST_F(ToolTest, SwitchingClipsRenderTheSameFramesAsBeforeTheWarmUp) {
    const Clip clips[] = {
        // Debris switched on while its programs are still being started, later a scale and the scope.
        {"early", 48, {"Material=None..Sparks@4", "Render_Scale=Auto..50%@40", "Scope=Person..Full Frame@44"}},
        // Changes late in the warm-up: debris, a scale with its blit, the mask source.
        {"late", 48,
         {"Material=None..Gas Fire@40", "Render_Scale=Full..75%@42", "Mask_Source=Alpha (NoxAlpha)..Luma Key@45"}},
        // The program built for "Person" with "Alpha" draws from the first frame, then the one for
        // "Luma Key" into the host's framebuffer and into the effect layer, then the one for
        // "Full Frame", then the general main program with Studio 3D on.
        {"scoped", 96,
         {"Mask_Source=Alpha (NoxAlpha)..Luma Key@70", "Material=None..Solid@78", "Scope=Person..Full Frame@86",
          "Studio_3D=0..0.6@91"}},
    };
    const char* writing = std::getenv("NOX_WRITE_SWITCH_REFERENCE");
    const char* other = std::getenv("NOX_REFERENCE_PLUGIN");
    const std::string plugin = other && *other ? other : NOX_PLUGIN_PATH;
    for (const Clip& c : clips) {
        const std::string out = Path(c.name);
        std::vector<std::string> args = {"render", plugin, "--frames", std::to_string(c.frames), "--size",
                                         std::to_string(kW) + "x" + std::to_string(kH), "--out", out, "--quiet"};
        for (const std::string& s : c.sets) args.insert(args.end(), {"--set", s});
        const RunResult r = Fxhost(args);
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
        fxhost::Image rendered;
        std::string error;
        ASSERT_TRUE(StackFrames(out, kW, kH, 0, 1, c.frames, &rendered, &error)) << c.name << ": " << error;
        ExpectSameAsReference(c.name, rendered, kH, std::string(NOX_SOURCE_DIR "/tests/tools/data/switch_") + c.name + ".png",
                              writing && *writing);
    }
}

TEST_F(ToolTest, ALiveBenchTurnsEveryControlAndReportsEachChange) {
    const RunResult r = Fxhost({"bench", NOX_PLUGIN_PATH, "--live", "--size", "32x18", "--warmup", "2", "--hold",
                                "3", "--json", Path("live.json"), "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* line : {"driver shader cache ", "first frame", "Material = Sparks", "Material = None (back)",
                             "Render Scale = 50%", "Scope = Full Frame", "Luma Key = 1 ", "Luma Key = 0.12 (back)",
                             "resize to 24x16", "p99", "worst change: ", " copies)\n", "\n  frame = "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    std::ifstream in(Path("live.json"));
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* field : {"\"driverShaderCache\": \"", "\"firstFrameMs\": ", "\"p99\": ", "\"frameCopies\": ",
                              "{\"change\": \"Material = Gas Fire\", \"firstMs\": ", "\"settledCopies\": "})
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
}

// Hosts hand their input over in their own ways (GL's default wrap mode left, other filters and
// formats), and fxhost can do as they do. The options reach the texture the plugin samples: the
// passthrough's copy at texel centres is the same with repeat and nearest as with fxhost's own
// texture, and darker from an sRGB texture, which sampling decodes. bench takes them too, with the
// picture uploaded into one texture before every frame.
TEST_F(ToolTest, TheInputIsHandedOverAsTheOptionsSay) {
    auto render = [&](const std::string& name, std::vector<std::string> options, fxhost::Image* frame) {
        std::vector<std::string> args = {"render", NOX_TEST_PASSTHROUGH_PATH, "--frames", "1", "--size", "64x36",
                                         "--out", Path(name), "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult r = Fxhost(args);
        ASSERT_EQ(r.code, 0) << name << ": " << r.err;
        std::string error;
        ASSERT_TRUE(fxhost::LoadPng(Path(name + "/frame_0000.png"), frame, &error)) << error;
    };
    fxhost::Image own, repeatNearest, srgb;
    render("own", {}, &own);
    render("repeat_nearest", {"--input-wrap", "repeat", "--input-filter", "nearest"}, &repeatNearest);
    render("srgb", {"--input-format", "srgb8-alpha8"}, &srgb);
    ASSERT_EQ(own.rgba.size(), repeatNearest.rgba.size());
    ASSERT_EQ(own.rgba.size(), srgb.rgba.size());
    int worst = 0, darker = 0;
    for (std::size_t i = 0; i < own.rgba.size(); ++i) {
        worst = std::max(worst, std::abs(int(own.rgba[i]) - int(repeatNearest.rgba[i])));
        darker += i % 4 != 3 && int(srgb.rgba[i]) + 16 < int(own.rgba[i]) ? 1 : 0;
    }
    EXPECT_LE(worst, 1) << "a copy at texel centres does not depend on the wrap mode or filter";
    EXPECT_GT(darker, 64 * 36 / 10) << "an sRGB input is decoded when sampled";

    const RunResult bench = Fxhost({"bench", NOX_TEST_PASSTHROUGH_PATH, "--size", "32x18", "--warmup", "1", "--frames",
                                    "3", "--input-upload", "every-frame", "--input-wrap", "mirrored-repeat",
                                    "--input-filter", "linear-mipmap-linear", "--input-mipmaps", "--input-max-level",
                                    "1000", "--input-format", "rgba16f", "--quiet"});
    EXPECT_EQ(bench.code, 0) << bench.err;
    EXPECT_NE(bench.out.find("3 timed frames"), std::string::npos) << bench.out;
}

}  // namespace
}  // namespace noxtest
