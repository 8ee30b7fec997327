// What fxhost check measures of a plugin's resources: a steady frame's draws and GL calls, counted
// at the run's size and at half of each side, so a plugin that draws tile by tile shows at once
// (and our effect's must not grow); and the GL objects an added instance keeps, by format and size.
#include "FxhostRun.h"

namespace noxtest {
namespace {

struct SteadyCalls {
    double calls = NAN, draws = NAN;          // per steady frame at 320x180
    double callsHalf = NAN, drawsHalf = NAN;  // at 160x90
};

SteadyCalls CountSteadyCalls(const std::string& plugin, const std::string& json) {
    SteadyCalls c;
    const RunResult r = Fxhost({"check", plugin, "--only", "resources", "--size", "320x180", "--frames", "4", "--json", json});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::string report = ReadText(json);
    const std::string from = "steady frames: heap allocations and GL calls";
    c.calls = JsonNumber(report, "GL calls per frame", from);
    c.draws = JsonNumber(report, "draws per frame", from);
    c.callsHalf = JsonNumber(report, "GL calls per frame at 160x90", from);
    c.drawsHalf = JsonNumber(report, "draws per frame at 160x90", from);
    return c;
}

TEST_F(ToolTest, SteadyFrameCallsAreCountedAtTwoSizes) {
    const struct {
        const char* name;
        std::string plugin;
        bool grows;
        double drawsHalf;  // draws per frame at 160x90
    } cases[] = {
        {"one draw a frame", NOX_TEST_PASSTHROUGH_PATH, false, 1},
        {"one draw per 32-pixel tile", (fs::path(NOX_TEST_PASSTHROUGH_PATH).parent_path() / "nox_test_fault_tiled.so").string(),
         true, 5 * 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SteadyCalls n = CountSteadyCalls(c.plugin, Path("check.json"));
        EXPECT_EQ(n.drawsHalf, c.drawsHalf);
        EXPECT_EQ(n.draws, c.grows ? 10 * 6 : c.drawsHalf);
        EXPECT_EQ(n.calls > n.callsHalf, c.grows) << n.calls << " against " << n.callsHalf;
    }
}

// Our effect draws each class of tiles in one draw: a larger picture has more tiles, not more draws.
TEST_F(ToolTest, OurSteadyFrameDrawsAndCallsDoNotGrowWithThePicture) {
    const SteadyCalls n = CountSteadyCalls(NOX_PLUGIN_PATH, Path("check.json"));
    ASSERT_GT(n.drawsHalf, 0.0);
    EXPECT_LE(n.draws, n.drawsHalf);
    EXPECT_LE(n.calls, n.callsHalf);
}

// Fixtures that keep one small object per instance: the line names it with its format, its size
// and its bytes, and nothing of what instances share or the host owns.
TEST_F(ToolTest, TheMemoryAnAddedInstanceKeepsIsNamedByFormatAndSize) {
    const struct {
        const char* fixture;
        const char* kept;
    } cases[] = {
        {"well_behaved", "keeps 0 B of GL objects;"},
        {"leak_texture", "keeps 64 B of GL objects: 1 texture GL_RGBA8 4x4 (64 B);"},
        {"leave_3d_texture", "keeps 32 B of GL objects: 1 texture GL_RGBA8 2x2x2 (32 B);"},
        {"leave_storage", "keeps 16 B of GL objects: 1 buffer (16 B);"},
    };
    const fs::path dir = fs::path(NOX_TEST_PASSTHROUGH_PATH).parent_path();
    for (const auto& c : cases) {
        const RunResult r = Fxhost({"check", (dir / ("nox_test_fault_" + std::string(c.fixture) + ".so")).string(),
                                    "--only", "resources", "--size", "32x18", "--frames", "2"});
        EXPECT_NE(r.out.find(std::string("PASS  resources: memory an added instance keeps: at 32x18 an added instance ") +
                             c.kept),
                  std::string::npos)
            << c.fixture << "\n" << r.out;
    }
}

}  // namespace
}  // namespace noxtest
