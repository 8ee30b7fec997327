// fxhost bench: the frame against the copy floor, in the printed report and in --json, for our
// plugin and for any other; and the same run under FX_STAGE_COUNTS outside callgrind. The figures
// themselves are machine-dependent: only their form and their agreement are checked here.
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

}  // namespace
}  // namespace noxtest
