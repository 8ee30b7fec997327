// fxhost check as a plugin author runs it: our plugin and the well-behaved fixture pass every
// check; each deliberately faulty copy of the fixture fails the one check meant for its fault
// and no other, and a crash or a hang costs its group only while the run goes on.
#include <fstream>
#include <set>
#include <sstream>

#include "FxhostRun.h"

namespace noxtest {
namespace {

struct CheckLine {
    std::string verdict, check, detail;  // check: "group: name"
};

// "PASS  group: name[: detail]" lines, and the summary line.
std::vector<CheckLine> CheckLines(const std::string& out, std::string* summary) {
    std::vector<CheckLine> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 6 || line[4] != ' ' || line[5] != ' ') {
            *summary = line;
            continue;
        }
        CheckLine l;
        l.verdict = line.substr(0, 4);
        const std::size_t group = line.find(": ", 6);
        const std::size_t name = group == std::string::npos ? std::string::npos : line.find(": ", group + 2);
        l.check = line.substr(6, name == std::string::npos ? std::string::npos : name - 6);
        if (name != std::string::npos) l.detail = line.substr(name + 2);
        lines.push_back(l);
    }
    return lines;
}

std::string FaultyPlugin(const std::string& fault) {
    const fs::path dir = fs::path(NOX_TEST_PASSTHROUGH_PATH).parent_path();
    return fault.empty() ? NOX_TEST_PASSTHROUGH_PATH : (dir / ("nox_test_fault_" + fault + ".so")).string();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(ToolTest, EachFaultIsCaughtByItsOwnCheckAndNoOther) {
    struct Case {
        const char* fault;  // empty: the well-behaved fixture
        const char* check;  // the one check that fails; empty: none
        const char* seen;   // part of what its line says was seen
    } cases[] = {
        {"", "", ""},
        {"leave_program", "frames: host GL state kept and no GL error", "program"},
        {"leave_unit", "frames: host GL state kept and no GL error", "active texture"},
        {"draw_to_default", "frames: host GL state kept and no GL error", "framebuffer"},
        {"leak_texture", "resources: GL objects released at de-instantiation", "1 texture"},
        {"null_record_succeeds", "lifecycle: NULL records refused", "FF_PROCESS_OPENGL with a NULL record"},
        {"crash_on_get_parameter", "parameters: completes", "the last call was FF_GET_PARAMETER"},
        {"hang_on_resize", "lifecycle: completes", "FF_RESIZE"},
        {"keep_nan", "hostile: picture recovers from hostile parameter values", "fresh instance"},
        {"default_out_of_range", "parameters: defaults within ranges", "outside its range 0 .. 0.5"},
        {"duplicate_name", "parameters: unique names", "\"Opacity\" names parameters 0 and 1"},
        {"draw_outside_viewport", "frames: nothing drawn outside the viewport", "pixels changed outside"},
        {"ignore_max_uv", "frames: padding never reaches the output", "magenta"},
    };
    for (const Case& c : cases) {
        const std::string plugin = FaultyPlugin(c.fault);
        const RunResult r = Fxhost({"check", plugin, "--size", "32x18", "--frames", "3", "--timeout", "15"});
        std::string summary;
        const std::vector<CheckLine> lines = CheckLines(r.out, &summary);
        std::set<std::string> failed;
        int passed = 0, warned = 0;
        for (const CheckLine& l : lines) {
            if (l.verdict == "FAIL") {
                failed.insert(l.check);
                if (l.check == c.check) {
                    EXPECT_NE(l.detail.find(c.seen), std::string::npos) << c.fault << ": " << l.detail;
                }
            }
            passed += l.verdict == "PASS";
            warned += l.verdict == "WARN";
        }
        const std::set<std::string> expected =
            *c.check ? std::set<std::string>{c.check} : std::set<std::string>{};
        EXPECT_EQ(failed, expected) << c.fault << "\n" << r.out;
        EXPECT_EQ(warned, 0) << c.fault << "\n" << r.out;
        EXPECT_EQ(r.code, expected.empty() ? 0 : 1) << c.fault << "\n" << r.err;
        EXPECT_EQ(summary, std::to_string(passed) + " passed, " + std::to_string(failed.size()) + " failed, 0 warnings")
            << c.fault;
        // The run goes on after a crash or a hang: the last group still reports.
        EXPECT_NE(r.out.find("PASS  resources: frame time"), std::string::npos) << c.fault << "\n" << r.out;
    }
}

TEST_F(ToolTest, OurPluginPassesEveryCheckAndTheReportSaysSoAsJson) {
    const std::string json = Path("report.json");
    const RunResult r =
        Fxhost({"check", NOX_PLUGIN_PATH, "--size", "48x27", "--frames", "3", "--json", json});
    std::string summary;
    const std::vector<CheckLine> lines = CheckLines(r.out, &summary);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(summary, std::to_string(lines.size()) + " passed, 0 failed, 0 warnings") << r.out;
    std::set<std::string> groups;
    for (const CheckLine& l : lines) groups.insert(l.check.substr(0, l.check.find(':')));
    EXPECT_EQ(groups, (std::set<std::string>{"info", "parameters", "lifecycle", "frames", "hostile", "resources"}));

    const std::string report = ReadFile(json);
    EXPECT_NE(report.find("\"plugin\": \"" + std::string(NOX_PLUGIN_PATH) + "\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"host_platform\": \"linux x86-64\""), std::string::npos);
    EXPECT_NE(report.find("\"gl_renderer\": \"llvmpipe"), std::string::npos) << report;
    EXPECT_NE(report.find("\"summary\": {\"passed\": " + std::to_string(lines.size()) + ", \"failed\": 0"),
              std::string::npos);
    EXPECT_NE(report.find("{\"group\": \"resources\", \"name\": \"instantiation time\", \"outcome\": \"pass\""),
              std::string::npos);
    EXPECT_NE(report.find("\"first ms\": "), std::string::npos);
}

TEST_F(ToolTest, OnlyRunsTheGroupsAsked) {
    const RunResult r = Fxhost({"check", NOX_TEST_PASSTHROUGH_PATH, "--only", "info,parameters", "--size", "32x18"});
    EXPECT_EQ(r.code, 0) << r.out;
    std::string summary;
    for (const CheckLine& l : CheckLines(r.out, &summary))
        EXPECT_TRUE(l.check.rfind("info: ", 0) == 0 || l.check.rfind("parameters: ", 0) == 0) << l.check;
}

}  // namespace
}  // namespace noxtest
