// fxhost check as a plugin author runs it, on plugins of every kind: our plugin and the
// well-behaved fixture pass every check with no warning; sound but unusual plugins (a source, a
// mixer, one on its own clock, a slow one, ...) get no FAIL; each deliberately faulty copy of the
// fixture is caught by the checks meant for its fault, FAIL for a break of the contract and WARN
// for one beyond it, and no other; a crash or a hang costs its group or its case only.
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

const char* const kState = "default GL state given back and no GL error";
// The groups whose calls render frames: a plugin that breaks the GL state in its frames is
// caught in each.
std::set<std::string> StateInFrameGroups() {
    std::set<std::string> s;
    for (const char* g : {"lifecycle", "frames", "hostile", "resources"}) s.insert(std::string(g) + ": " + kState);
    return s;
}

TEST_F(ToolTest, EveryFixtureGetsTheVerdictsItsKindDeserves) {
    struct Case {
        const char* fixture;  // empty: the well-behaved fixture
        std::set<std::string> fails, warns;
        const char* seen;      // part of the first FAIL's (else the first WARN's) detail
        std::set<std::string> leftOut;  // checks that must be left out (SKIP), when any
        std::vector<std::string> extra;  // further arguments
    };
    const std::set<std::string> none;
    const Case cases[] = {
        {"", none, none, "", none, {}},
        // Sound but unusual: no FAIL.
        {"no_display_names", none, none, "", none, {}},
        {"solid_colour", none, none, "", none, {}},
        {"mixer", none, none, "", none, {}},
        {"zero_past_end", none, {"parameters: FF_GET_PARAMETER past the end refused"}, "answered the value 0", none, {}},
        {"crash_on_null_set_parameter", none, {"lifecycle: NULL record to FF_SET_PARAMETER refused"},
         "in FF_SET_PARAMETER, while NULL record", none, {}},  // a signal, or an exit code under ASan
        {"source", none, none, "",
         {"lifecycle: NULL input texture records answered", "lifecycle: input texture with no GL name answered",
          "frames: padding never reaches the output", "frames: no input texture answered"},
         {}},
        {"own_clock", none, none, "",
         {"frames: padding never reaches the output", "hostile: picture recovers from NaN parameter values", "hostile: picture recovers from infinite parameter values",
          "hostile: picture recovers from huge parameter values", "hostile: host time going backwards answered",
          "hostile: host time negative or far off answered", "hostile: host time NaN or infinite answered"},
         {}},
        // A second a frame, against a watchdog of 3 s a call: slow is not hung.
        {"slow", none, none, "", none, {"--only", "resources", "--frames", "1", "--timeout", "3"}},
        // Breaks of the contract: FAIL.
        {"leave_program", StateInFrameGroups(), none, "program", none, {}},
        {"leave_unit", StateInFrameGroups(), none, "active texture", none, {}},
        {"draw_to_default", StateInFrameGroups(), none, "framebuffer", none, {}},
        {"leave_blend_func", StateInFrameGroups(), none, "blend factors at GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA", none, {}},
        {"leave_uniform_buffer", StateInFrameGroups(), none, "bound to uniform buffer binding point 0", none, {}},
        {"leave_3d_texture", StateInFrameGroups(), none, "bound to GL_TEXTURE_3D on unit 0", none, {}},
        {"leak_texture", {"resources: GL objects released at de-instantiation"}, none, "1 texture", none, {}},
        {"leak_per_frame",
         {"resources: steady frames create no GL object", "resources: GL objects released at de-instantiation"}, none,
         "3 textures", none, {}},
        {"default_out_of_range", {"parameters: defaults within ranges"}, none, "outside its range 0 .. 0.5", none, {}},
        {"duplicate_name", {"parameters: unique names"}, none, "\"Opacity\" names parameters 0 and 1", none, {}},
        {"draw_outside_viewport", {"frames: nothing drawn outside the viewport"}, none, "pixels changed outside", none, {}},
        {"ignore_max_uv", {"frames: padding never reaches the output"}, none, "changes with the colour of the padding",
         none, {}},
        // A crash or a hang on a call every host makes fails its group, which says how far it
        // got; the same call in a case of its own costs that case only.
        {"crash_on_get_parameter", {"parameters: completes"}, {"parameters: option values outside the options refused"},
         "in FF_GET_PARAMETER", none, {}},
        {"hang_on_resize", {"lifecycle: completes"}, {"lifecycle: NULL viewport to FF_RESIZE answered"},
         "no answer within 5 s in FF_RESIZE, while resizing (the plugin hangs); the group ended after 2 of its checks",
         none, {}},
        // Beyond the contract: WARN.
        {"null_record_succeeds", none, {"lifecycle: NULL record to FF_PROCESS_OPENGL refused"}, "answered 0x0", none, {}},
        {"keep_nan", none, {"hostile: picture recovers from NaN parameter values"}, "while two fresh instances agree",
         none, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"check", FaultyPlugin(c.fixture), "--size", "32x18", "--frames", "3", "--timeout", "5"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = Fxhost(args);
        std::string summary;
        const std::vector<CheckLine> lines = CheckLines(r.out, &summary);
        std::set<std::string> failed, warned, skipped;
        std::string firstDetail;
        int passed = 0;
        for (const CheckLine& l : lines) {
            if (l.verdict == "FAIL") failed.insert(l.check);
            if (l.verdict == "WARN") warned.insert(l.check);
            if (l.verdict == "SKIP") skipped.insert(l.check);
            passed += l.verdict == "PASS";
            if (firstDetail.empty() && (l.verdict == "FAIL" || (l.verdict == "WARN" && c.fails.empty())))
                firstDetail = l.detail;
            // Every FAIL and WARN says which kind it is and why.
            if (l.verdict == "FAIL") {
                EXPECT_NE(l.detail.find("[contract: "), std::string::npos) << l.detail;
            }
            if (l.verdict == "WARN") {
                EXPECT_NE(l.detail.find("[robustness beyond the contract: "), std::string::npos) << l.detail;
            }
        }
        EXPECT_EQ(failed, c.fails) << c.fixture << "\n" << r.out;
        EXPECT_EQ(warned, c.warns) << c.fixture << "\n" << r.out;
        for (const std::string& s : c.leftOut) EXPECT_TRUE(skipped.count(s)) << c.fixture << ": " << s << "\n" << r.out;
        if (*c.seen) {
            EXPECT_NE(firstDetail.find(c.seen), std::string::npos) << c.fixture << ": " << firstDetail;
        }
        EXPECT_EQ(r.code, c.fails.empty() ? 0 : 1) << c.fixture << "\n" << r.err;
        std::string expected = std::to_string(passed) + " passed, " + std::to_string(c.fails.size()) + " failed, " +
                               std::to_string(c.warns.size()) + " warnings";
        if (!skipped.empty()) expected += ", " + std::to_string(skipped.size()) + " left out";
        EXPECT_EQ(summary, expected) << c.fixture;
        // The run goes on after a crash or a hang: the last group still reports.
        if (c.extra.empty()) {
            EXPECT_NE(r.out.find("PASS  resources: frame time"), std::string::npos) << c.fixture << "\n" << r.out;
        }
    }
}

TEST_F(ToolTest, ACrashInOneIsolatedCallLeavesTheOtherChecksToRun) {
    const RunResult r = Fxhost({"check", FaultyPlugin("crash_on_null_set_parameter"), "--only", "lifecycle",
                                "--size", "32x18", "--frames", "2"});
    std::string summary;
    std::set<std::string> passed;
    for (const CheckLine& l : CheckLines(r.out, &summary))
        if (l.verdict == "PASS") passed.insert(l.check);
    for (const char* after : {"lifecycle: NULL time to FF_SET_TIME refused", "lifecycle: FF_SET_PARAMETER without an instance refused",
                              "lifecycle: zero-sized viewport answered"})
        EXPECT_TRUE(passed.count(after)) << after << "\n" << r.out;
}

TEST_F(ToolTest, OurPluginPassesEveryCheckWithNoWarningAndTheReportSaysSoAsJson) {
    const std::string json = Path("report.json");
    const RunResult r =
        Fxhost({"check", NOX_PLUGIN_PATH, "--size", "48x27", "--frames", "3", "--json", json});
    std::string summary;
    const std::vector<CheckLine> lines = CheckLines(r.out, &summary);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(summary, std::to_string(lines.size()) + " passed, 0 failed, 0 warnings") << r.out;
    std::set<std::string> groups, stateChecked;
    for (const CheckLine& l : lines) {
        const std::string group = l.check.substr(0, l.check.find(':'));
        groups.insert(group);
        if (l.check == group + ": " + kState) stateChecked.insert(group);
    }
    const std::set<std::string> all = {"info", "parameters", "lifecycle", "frames", "hostile", "resources"};
    EXPECT_EQ(groups, all);
    EXPECT_EQ(stateChecked, all);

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

// A file that is no FFGL plugin, or a report that cannot be written, is one line and exit 2
// before any group runs.
TEST_F(ToolTest, BadInputToTheToolIsOneLineAndExit2BeforeAnyCheck) {
    const std::string text = Path("notes.txt");
    std::ofstream(text) << "not a plugin\n";
    const fs::path notFfgl = fs::path(NOX_TEST_PASSTHROUGH_PATH).parent_path() / "nox_test_not_ffgl.so";
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"check", text}, "is no FFGL plugin"},
        {{"check", dir.string()}, "is a folder, not an FFGL plugin"},
        {{"check", notFfgl.string()}, "plugMain"},
        {{"check", Path("missing.so")}, "no such file"},
        {{"check", NOX_TEST_PASSTHROUGH_PATH, "--json", Path("nowhere/report.json")}, "does not exist"},
    };
    for (const Case& c : cases) {
        const RunResult r = Fxhost(c.args);
        EXPECT_EQ(r.code, 2) << c.args[1] << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_EQ(r.ErrLines(), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace noxtest
