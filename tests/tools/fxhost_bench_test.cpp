// fxhost bench: the frame against the copy floor, in the printed report and in --json, for our
// plugin and for any other; and the same run under FX_STAGE_COUNTS outside callgrind; a steady
// frame's calls beside them and the frame under the no-op driver; the driver's shader cache in the
// state asked for. The times themselves are machine-dependent: only their form and their agreement
// are checked here, and the calls of a plugin whose calls are known.
#include <cmath>
#include <regex>

#include "FxhostRun.h"

namespace noxtest {
namespace {

TEST_F(ToolTest, BenchGivesTheFrameInCopiesOfThePicture) {
    struct Case {
        const char* name;
        std::string plugin;
        bool stageCounts;  // FX_STAGE_COUNTS set, no callgrind: every stage finished apart
    };
    const Case cases[] = {
        {"our effect", NOX_PLUGIN_PATH, false},
        {"a pass-through plugin", NOX_TEST_PASSTHROUGH_PATH, false},
        {"our effect, FX_STAGE_COUNTS", NOX_PLUGIN_PATH, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = Path("bench.json");
        std::vector<std::string> argv = {NOX_FXHOST_PATH, "bench", c.plugin, "--size", "32x18", "--frames", "5",
                                         "--warmup", "2", "--json", json, "--quiet"};
        if (c.stageCounts) argv.insert(argv.begin(), {"env", "FX_STAGE_COUNTS=1"});
        const RunResult r = RunProgram(argv);
        ASSERT_EQ(r.code, 0) << r.err;

        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(\n  frame = (\d+\.\d) copies )"))) << r.out;
        const double printed = std::stod(m[1]);
        EXPECT_GT(printed, 0.0) << r.out;
        EXPECT_NE(r.out.find("  copy ms:  mean "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("FX_STAGE_COUNTS") != std::string::npos, c.stageCounts) << r.out;
        if (c.stageCounts) {
            EXPECT_NE(r.out.find("not under callgrind: nothing counted"), std::string::npos) << r.out;
        }

        const std::string report = ReadText(json);
        const double copies = JsonNumber(report, "frameCopies");
        const double frameMedian = JsonNumber(report, "median", "frameMs");
        const double copyMedian = JsonNumber(report, "median", "copyMs");
        EXPECT_EQ(JsonNumber(report, "frames"), 5.0) << report;
        EXPECT_DOUBLE_EQ(copies, printed) << report;
        ASSERT_GT(copyMedian, 0.0) << report;
        // The JSON's milliseconds are rounded to microseconds, its copies to a tenth.
        EXPECT_NEAR(copies, frameMedian / copyMedian, 0.05 + 0.02 * copies) << report;
        EXPECT_LE(JsonNumber(report, "min", "copyMs"), copyMedian) << report;
        EXPECT_GE(JsonNumber(report, "max", "copyMs"), copyMedian) << report;
    }
}

// The passthrough's steady frame is 18 GL calls with one draw and one state query (its viewport);
// the counts and the no-op driver's frame reach both the text and the JSON.
TEST_F(ToolTest, BenchCountsASteadyFramesCallsAndTimesTheNoOpDriver) {
    const std::string json = Path("bench.json");
    const RunResult r = Fxhost({"bench", NOX_TEST_PASSTHROUGH_PATH, "--size", "32x18", "--frames", "3", "--warmup", "1",
                                "--json", json, "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("  steady frame: 18.0 GL calls, 1.0 draws, 1.0 state queries, 0.0 glGetError, 0.0 heap "
                         "allocations (0 bytes)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  no-op driver (GALLIUM_NOOP=1, the CPU side alone): frame "), std::string::npos) << r.out;
    const std::string report = ReadText(json);
    EXPECT_EQ(JsonNumber(report, "glCalls", "steadyFrame"), 18.0) << report;
    EXPECT_EQ(JsonNumber(report, "draws", "steadyFrame"), 1.0) << report;
    EXPECT_EQ(JsonNumber(report, "allocations", "steadyFrame"), 0.0) << report;
    EXPECT_GT(JsonNumber(report, "frameMs", "noopDriver"), 0.0) << report;
    EXPECT_GT(JsonNumber(report, "frameCopies", "noopDriver"), 0.0) << report;

    const RunResult bare = Fxhost({"bench", NOX_TEST_PASSTHROUGH_PATH, "--size", "32x18", "--frames", "3", "--warmup",
                                   "1", "--count-calls", "no", "--noop-frame", "no", "--json", json, "--quiet"});
    ASSERT_EQ(bare.code, 0) << bare.err;
    EXPECT_NE(bare.out.find("  steady frame: calls not counted (--count-calls no)"), std::string::npos) << bare.out;
    EXPECT_EQ(bare.out.find("no-op driver"), std::string::npos) << bare.out;
    EXPECT_NE(ReadText(json).find("\"steadyFrame\": null,\n \"noopDriver\": null"), std::string::npos) << ReadText(json);
}

// Each cache state runs in a child whose driver sees it: Mesa's cache on with a folder of its own,
// or off; the first frames are reported against the steady ones, in a plain and in a live run (of
// the passthrough whose Misbehave option is inert, as a live run turns every option).
TEST_F(ToolTest, BenchRunsWithTheDriverCacheInTheStateAsked) {
    const std::string plugin =
        (fs::path(NOX_TEST_PASSTHROUGH_PATH).parent_path() / "nox_test_fault_well_behaved.so").string();
    const struct {
        const char* state;
        const char* label;
        const char* cacheOn;
        bool live;
    } cases[] = {
        {"empty", "empty (a fresh cache folder)", "on", false},
        {"off", "off", "off", false},
        {"warm", "warm (a folder a first run filled)", "on", false},
        {"empty", "empty (a fresh cache folder)", "on", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.live ? " live" : ""));
        const std::string json = Path("bench.json");
        std::vector<std::string> args = {"bench", plugin, "--size", "32x18", "--frames", "3", "--warmup", "6", "--noop-frame", "no", "--driver-cache", c.state,
                                         "--json", json, "--quiet"};
        if (c.live) args.insert(args.end(), {"--live", "--hold", "3"});
        const RunResult r = Fxhost(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("driver shader cache") + (c.live ? " " : ": ") + c.label), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("  first frames: frame 1 "), std::string::npos) << r.out;
        const std::string report = ReadText(json);
        EXPECT_NE(report.find(std::string("\"driverCache\": \"") + c.state + "\""), std::string::npos) << report;
        EXPECT_NE(report.find(std::string("\"driverShaderCache\": \"") + c.cacheOn + "\""), std::string::npos) << report;
        const double dearest = JsonNumber(report, "frame", "dearestEarly");
        EXPECT_GE(dearest, 2.0) << report;
        EXPECT_LE(dearest, c.live ? 6.0 : 9.0) << report;
        EXPECT_GE(JsonNumber(report, "settledFrom"), 1.0) << report;
        EXPECT_NEAR(JsonNumber(report, "firstFrameInSteady"),
                    JsonNumber(report, "firstFrameMs") / JsonNumber(report, "steadyMs"), 0.01 + 0.01 * JsonNumber(report, "firstFrameInSteady"))
            << report;
    }
}

}  // namespace
}  // namespace noxtest
