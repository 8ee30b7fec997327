// fxhost check as a plugin author runs it, on plugins of every kind: our plugin and the
// well-behaved fixture pass every check with no warning; sound but unusual plugins (a source, a
// mixer, one on its own clock, a slow one, a strict lifecycle, a stepped parameter, ...) get no
// FAIL; each deliberately faulty copy of the fixture is caught by the checks meant for its fault,
// FAIL for a break of the contract and WARN for one beyond it, and no other; a crash or a hang
// costs its group or its case only, and a slow call that answers is a WARN, not a hang. Whatever
// a plugin answers, the terminal gets no control byte and the JSON and JUnit reports stay valid;
// the seed repeats the automation and a failing one prints a command line that replays it, the
// time budget leaves out what it has no time for, the strictness decides the exit code, and a
// folder ends in one table that names what it skipped.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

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
std::set<std::string> StateInFrameGroups(const char* check = kState) {
    std::set<std::string> s;
    for (const char* g : {"lifecycle", "frames", "hostile", "automation", "resources"})
        s.insert(std::string(g) + ": " + check);
    return s;
}

// The JSON grammar over bytes, strings required to be UTF-8: whether `text` is one JSON value.
class JsonChecker {
public:
    explicit JsonChecker(const std::string& text) : s_(text) {}
    bool Valid() {
        Space();
        if (!Value()) return false;
        Space();
        return i_ == s_.size();
    }

private:
    bool Value() {
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{') return Members('}', true);
        if (c == '[') return Members(']', false);
        if (c == '"') return String();
        for (const char* word : {"true", "false", "null"})
            if (s_.compare(i_, std::strlen(word), word) == 0) return i_ += std::strlen(word), true;
        const std::size_t start = i_;
        if (s_[i_] == '-') ++i_;
        while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || std::strchr(".eE+-", s_[i_]))) ++i_;
        return i_ > start && std::isdigit(static_cast<unsigned char>(s_[i_ - 1]));
    }
    bool Members(char close, bool named) {
        ++i_;
        Space();
        if (i_ < s_.size() && s_[i_] == close) return ++i_, true;
        for (;;) {
            Space();
            if (named) {
                if (!String()) return false;
                Space();
                if (i_ >= s_.size() || s_[i_++] != ':') return false;
                Space();
            }
            if (!Value()) return false;
            Space();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            return i_ < s_.size() && s_[i_++] == close;
        }
    }
    bool String() {
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        for (++i_; i_ < s_.size();) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') return ++i_, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (i_ + 1 >= s_.size()) return false;
                const char e = s_[i_ + 1];
                if (e == 'u') {
                    for (int k = 2; k < 6; ++k)
                        if (i_ + k >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_ + k]))) return false;
                    i_ += 6;
                } else if (std::strchr("\"\\/bfnrt", e)) {
                    i_ += 2;
                } else {
                    return false;
                }
                continue;
            }
            const int n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            if (!n || (n == 2 && c < 0xC2) || i_ + n > s_.size()) return false;
            for (int k = 1; k < n; ++k)
                if ((static_cast<unsigned char>(s_[i_ + k]) & 0xC0) != 0x80) return false;
            i_ += n;
        }
        return false;
    }
    void Space() {
        while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_])) ++i_;
    }
    const std::string& s_;
    std::size_t i_ = 0;
};

// XML as the JUnit readers need it: UTF-8, no control byte XML 1.0 cannot hold, every '&' an
// entity, every element closed in order.
bool XmlWellFormed(const std::string& x, std::string* why) {
    std::vector<std::string> open;
    for (std::size_t i = 0; i < x.size();) {
        const auto c = static_cast<unsigned char>(x[i]);
        if (c < 0x20 && c != '\n' && c != '\t' && c != '\r') return *why = "control byte at " + std::to_string(i), false;
        if (c == '&') {
            const std::size_t end = x.find(';', i);
            const std::string entity = end == std::string::npos ? "" : x.substr(i, end - i + 1);
            if (entity != "&amp;" && entity != "&lt;" && entity != "&gt;" && entity != "&quot;" && entity != "&apos;")
                return *why = "bad entity at " + std::to_string(i), false;
            i = end + 1;
            continue;
        }
        if (c == '<') {
            const std::size_t end = x.find('>', i);
            if (end == std::string::npos) return *why = "unclosed tag", false;
            const std::string tag = x.substr(i + 1, end - i - 1);
            if (tag[0] == '/') {
                if (open.empty() || open.back() != tag.substr(1)) return *why = "mismatched </" + tag.substr(1) + ">", false;
                open.pop_back();
            } else if (tag[0] != '?' && tag.back() != '/') {
                open.push_back(tag.substr(0, tag.find(' ')));
            }
            i = end + 1;
            continue;
        }
        if (c >= 0x80) {
            const int n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            if (!n || i + n > x.size()) return *why = "not UTF-8 at " + std::to_string(i), false;
            i += n;
            continue;
        }
        ++i;
    }
    if (!open.empty()) return *why = "<" + open.back() + "> never closed", false;
    return true;
}

// No byte that moves a terminal's cursor, rings it or starts an escape, in what fxhost printed.
bool TerminalClean(const std::string& out) {
    for (unsigned char c : out)
        if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
    return true;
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
    const std::vector<std::string> frames = {"--only", "frames"};
    const std::set<std::string> stateInFrames = {std::string("frames: ") + kState};
    const Case cases[] = {
        {"well_behaved", none, none, "", none, {}},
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
        // 1.6 s frames at the top of its range, against 1 s a call: the quarter-size frame first
        // tells the watchdog to wait.
        {"slow_source", none, none, "", none, {"--only", "hostile", "--timeout", "1"}},
        // One 5 s frame at the top of its range after a quick one there taught the watchdog to
        // expect little, against 1 s a call (or four times the dearest frame before, on a loaded
        // machine): slow, a WARN with its time, and no hang.
        {"slow_at_top", none, {"hostile: calls answer within --timeout"},
         " s a call may take) in FF_PROCESS_OPENGL, while frame ", none,
         {"--only", "hostile", "--timeout", "1", "--hang-after", "60"}},
        // Success and a transparent output over an opaque input: some plugins mean it.
        {"draw_nothing", none, {"frames: the output not all transparent"}, "is transparent over an opaque input", none, frames},
        {"strict_lifecycle", none, none, "", none, {}},
        {"stepped", none, none, "", none, {"--only", "parameters"}},
        {"allocate_per_frame", none, none, "", none, {"--only", "resources"}},
        // Breaks of the contract: FAIL.
        {"leave_program", StateInFrameGroups(), none, "program", none, {}},
        {"leave_unit", StateInFrameGroups(), none, "active texture", none, {}},
        {"draw_to_default", StateInFrameGroups(), {"frames: the output not all transparent"}, "framebuffer", none, {}},
        {"leave_blend_func", StateInFrameGroups(), none, "blend factors at GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA", none, {}},
        {"leave_uniform_buffer", StateInFrameGroups(), none, "bound to uniform buffer binding point 0", none, {}},
        {"leave_3d_texture", StateInFrameGroups(), none, "bound to GL_TEXTURE_3D on unit 0", none, {}},
        {"leave_sampler", stateInFrames, none, "left sampler object", none, frames},
        {"leave_unpack", stateInFrames, none, "GL_UNPACK_ALIGNMENT at 1, not 4", none, frames},
        {"leave_stencil", stateInFrames, none, "left GL_STENCIL_TEST on", none, frames},
        {"leave_logic_op", stateInFrames, none, "left GL_COLOR_LOGIC_OP on", none, frames},
        {"leave_srgb", stateInFrames, none, "left GL_FRAMEBUFFER_SRGB on", none, frames},
        {"leave_discard", stateInFrames, none, "left GL_RASTERIZER_DISCARD on", none, frames},
        {"draw_buffers_none", stateInFrames, none, "draw buffer 0 at GL_NONE, not GL_COLOR_ATTACHMENT0", none, frames},
        {"leave_storage", stateInFrames, none, "bound to shader storage buffer binding point 0", none, frames},
        {"leave_image", stateInFrames, none, "bound to image unit 0", none, frames},
        {"leave_clip_distance", stateInFrames, none, "left GL_CLIP_DISTANCE0 on", none, frames},
        {"leave_restart", stateInFrames, none, "left GL_PRIMITIVE_RESTART on", none, frames},
        {"leave_polygon_offset", stateInFrames, none, "left GL_POLYGON_OFFSET_FILL on", none, frames},
        {"leave_depth_clamp", stateInFrames, none, "left GL_DEPTH_CLAMP on", none, frames},
        {"leave_draw_buffer_1", stateInFrames, none, "left GL_BLEND on draw buffer 1", none, frames},
        // The host's input belongs to the host: its sampling and its texels, in every group that draws.
        {"input_sampling", {"frames: the host's input texture left unchanged"}, none,
         "set the input texture's GL_TEXTURE_MIN_FILTER to GL_LINEAR_MIPMAP_LINEAR, not GL_LINEAR", none, frames},
        {"draw_into_input", StateInFrameGroups("the host's input texture left unchanged"), none,
         "changed 576 of the 576 pixels of the host's input texture", none, {}},
        {"garbage_text", {"parameters: names, labels and values are clean text"}, none,
         "has the name \"\\x1b[31mOpacity\"", none, {"--only", "info,parameters"}},
        // No instance at all: what needs frames fails, and what judges frames is left out.
        {"no_instance",
         {"frames: frames at 32x18", "frames: odd sizes 1x1 and 37x23", "frames: padding never reaches the output",
          "frames: nothing drawn outside the viewport"},
         none, "FF_INSTANTIATE_GL failed", {"frames: premultiplied alpha", "frames: the output not all transparent"}, frames},
        {"read_output", {"frames: the host's output never sampled while drawn into"}, {"frames: the output not all transparent"},
         "glDrawArrays drew into the host's framebuffer while sampling its colour texture", none, frames},
        {"garbage_name", {"info: info record"}, none, "the name \"\\x1b[2J\\x07Bad\\xff\\xfeName\\x9b!\"", none,
         {"--only", "info"}},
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
         "no answer within 6.0 s in FF_RESIZE, while resizing (the plugin hangs); the group ended after 2 of its checks",
         none, {}},
        // A crash in a case leaves the check that follows it out, with the reason.
        {"crash_on_nan", none, {"hostile: NaN parameter values answered"}, "in FF_SET_PARAMETER",
         {"hostile: picture recovers from NaN parameter values"}, {"--only", "hostile"}},
        // Beyond the contract: WARN.
        {"null_record_succeeds", none, {"lifecycle: NULL record to FF_PROCESS_OPENGL refused"}, "answered 0x0", none, {}},
        // The unchecked read just past the end finds a NULL; far past it, it faults every time.
        {"wild_display", none, {"parameters: FF_GET_PARAMETER_DISPLAY past the end refused"},
         "in FF_GET_PARAMETER_DISPLAY, while FF_GET_PARAMETER_DISPLAY past the end refused for parameter 1073741824",
         none, {"--only", "parameters"}},
        {"keep_nan", none, {"hostile: picture recovers from NaN parameter values"}, "while two fresh instances agree",
         none, {}},
    };
    const std::string json = Path("report.json"), junit = Path("report.xml");
    for (const Case& c : cases) {
        std::vector<std::string> args = {"check", FaultyPlugin(c.fixture), "--size", "32x18", "--frames", "3", "--timeout", "5",
                                         "--hang-after", "6", "--json", json, "--junit", junit};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = Fxhost(args);
        EXPECT_TRUE(TerminalClean(r.out)) << c.fixture << "\n" << r.out;
        EXPECT_TRUE(JsonChecker(ReadFile(json)).Valid()) << c.fixture << "\n" << ReadFile(json);
        std::string why;
        EXPECT_TRUE(XmlWellFormed(ReadFile(junit), &why)) << c.fixture << ": " << why << "\n" << ReadFile(junit);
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

// 24 frames: the picture of an effect with trails comes back from hostile values within them.
TEST_F(ToolTest, OurPluginPassesEveryCheckWithNoWarningAndTheReportSaysSoAsJson) {
    const std::string json = Path("report.json");
    const RunResult r =
        Fxhost({"check", NOX_PLUGIN_PATH, "--size", "48x27", "--frames", "24", "--json", json});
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
    const std::set<std::string> all = {"info", "parameters", "lifecycle", "frames", "hostile", "automation", "resources"};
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
    EXPECT_NE(report.find("\"name\": \"steady frames: heap allocations and GL calls\", \"outcome\": \"pass\""),
              std::string::npos);
    EXPECT_NE(report.find("\"GL calls per frame\": "), std::string::npos);
}

TEST_F(ToolTest, OnlyRunsTheGroupsAsked) {
    const RunResult r = Fxhost({"check", NOX_TEST_PASSTHROUGH_PATH, "--only", "info,parameters", "--size", "32x18"});
    EXPECT_EQ(r.code, 0) << r.out;
    std::string summary;
    for (const CheckLine& l : CheckLines(r.out, &summary))
        EXPECT_TRUE(l.check.rfind("info: ", 0) == 0 || l.check.rfind("parameters: ", 0) == 0) << l.check;
}

// A file that is no FFGL plugin (a library cut short among them: the loader would die on it),
// a folder with no plugin file, or a report that cannot be written, is one line and exit 2
// before any group runs.
TEST_F(ToolTest, BadInputToTheToolIsOneLineAndExit2BeforeAnyCheck) {
    const std::string text = Path("notes.txt");
    std::ofstream(text) << "not a plugin\n";
    const fs::path notFfgl = fs::path(NOX_TEST_PASSTHROUGH_PATH).parent_path() / "nox_test_not_ffgl.so";
    fs::create_directories(dir / "cut");
    const std::string cut = (dir / "cut" / "cut_short.so").string();
    std::ofstream(cut, std::ios::binary) << ReadFile(NOX_TEST_PASSTHROUGH_PATH).substr(0, 12000);
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"check", text}, "is no FFGL plugin"},
        {{"check", dir.string()}, "holds no plugin files (.so)"},
        {{"check", cut}, "is no FFGL plugin: " + cut + ": the file is cut short: it ends at byte 12000, but its "},
        {{"check", notFfgl.string()}, "plugMain"},
        {{"check", Path("missing.so")}, "no such file"},
        {{"check", NOX_TEST_PASSTHROUGH_PATH, "--json", Path("nowhere/report.json")}, "does not exist"},
        {{"check", NOX_TEST_PASSTHROUGH_PATH, "--junit", Path("nowhere/report.xml")}, "does not exist"},
        {{"check", NOX_TEST_PASSTHROUGH_PATH, "--strictness", "lenient"}, "expected report, contract, robust or realtime"},
        {{"check", NOX_TEST_PASSTHROUGH_PATH, "--seed", "-1"}, "expected a whole number from 0 to 4294967295"},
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

namespace noxtest {
namespace {

std::string Line(const std::string& out, const std::string& start) {
    const std::size_t at = out.find(start);
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// The seed printed on the automation line repeats the run's changes exactly; another seed
// makes other changes.
TEST_F(ToolTest, TheSeedItPrintsRepeatsTheAutomation) {
    auto automation = [](std::vector<std::string> extra) {
        std::vector<std::string> args = {"check", FaultyPlugin("well_behaved"), "--only", "automation", "--size", "32x18",
                                         "--frames", "20"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Line(Fxhost(args).out, "PASS  automation: random automation: seed ");
    };
    const std::string drawn = automation({});
    ASSERT_FALSE(drawn.empty());
    const std::string seed = drawn.substr(std::strlen("PASS  automation: random automation: seed "));
    EXPECT_EQ(automation({"--seed", seed.substr(0, seed.find(':'))}), drawn);
    EXPECT_EQ(automation({"--seed", "12345"}), automation({"--seed", "12345"}));
    EXPECT_NE(automation({"--seed", "12345"}).substr(50), automation({"--seed", "54321"}).substr(50));
}

// Words of a command line as a shell reads them: blanks between words, single quotes around
// any, '\'' for a quote inside.
std::vector<std::string> ShellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '\'') quoted = false;
            else word += c;
        } else if (c == '\'') {
            quoted = inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == ' ') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// A plugin that breaks the host's state only while an option is high fails the automation for
// some seeds, the same every time; the FAIL names the frame and the values, shrinks them to the
// one that matters, and its command line replays the failure with no seed at all.
TEST_F(ToolTest, AFailingAutomationSaysWhenAndPrintsACommandLineThatReplaysIt) {
    const std::string plugin = FaultyPlugin("blend_while_high");
    auto state = [&](const std::string& seed) {
        const RunResult r = Fxhost({"check", plugin, "--only", "automation", "--size", "32x18", "--frames", "20", "--seed", seed});
        const std::size_t at = r.out.find("automation: default GL state given back");
        return at == std::string::npos ? "" : Line(r.out.substr(r.out.rfind('\n', at) + 1), "");
    };
    EXPECT_EQ(state("1"), "PASS  automation: default GL state given back and no GL error");
    const std::string failed = state("2");
    EXPECT_EQ(failed, state("2"));
    for (const char* part : {"left GL_BLEND enabled", "seed 2: first at frame ", "parameter 1 (Misbehave) = 6",
                             "shortest failing run: a fresh instance with parameter 1 (Misbehave) = 6 (the others at "
                             "their defaults) fails in frame 0"})
        EXPECT_NE(failed.find(part), std::string::npos) << part << "\n" << failed;
    const std::size_t at = failed.find("replay: fxhost check ");
    ASSERT_NE(at, std::string::npos) << failed;
    const std::string command = failed.substr(at + 8, failed.find(" [contract: ") - at - 8);
    std::vector<std::string> args = ShellWords(command);
    ASSERT_GE(args.size(), 3u) << command;
    args.erase(args.begin());  // "fxhost"
    EXPECT_EQ(std::count(args.begin(), args.end(), "--seed"), 0) << command;
    EXPECT_EQ(std::count(args.begin(), args.end(), "--set"), 1) << command;
    const RunResult replay = Fxhost(args);
    EXPECT_EQ(replay.code, 1) << command << "\n" << replay.out;
    EXPECT_NE(replay.out.find("FAIL  automation: default GL state given back and no GL error: FF_PROCESS_OPENGL left "
                              "GL_BLEND enabled; first at frame 0"),
              std::string::npos)
        << replay.out;
    args.back() = "Misbehave=None";
    EXPECT_EQ(Fxhost(args).code, 0) << "the same run with the option low passes";
}

// A plugin's run has a time budget: past it, what was not run is listed as left out with the
// reason, nothing fails for it, and the run says how long it took. The fixture's frames take a
// second each, so any machine spends two seconds within the frames group.
TEST_F(ToolTest, WhatTheTimeBudgetLeavesNoTimeForIsLeftOutWithTheReason) {
    const RunResult r = Fxhost({"check", FaultyPlugin("slow"), "--only", "frames,hostile", "--size", "32x18", "--frames",
                                "3", "--budget", "2"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAIL  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SKIP  hostile: the group's checks: not run: the time budget of 2 s for the plugin (--budget) was "
                         "spent"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("SKIP  frames: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nchecked in "), std::string::npos) << r.out;
}

// What fails the run is the strictness's choice; the verdicts stay what they are, but for the
// steady frames' allocations, a WARN under realtime only.
TEST_F(ToolTest, TheStrictnessChoosesWhatFailsTheRun) {
    struct Case {
        const char* fixture;
        const char* only;
        const char* strictness;
        int code;
        const char* warned;  // a WARN the run must show, when any
    } cases[] = {
        {"leave_program", "frames", "report", 0, ""},
        {"leave_program", "frames", "contract", 1, ""},
        {"null_record_succeeds", "lifecycle", "contract", 0, "lifecycle: NULL record to FF_PROCESS_OPENGL refused"},
        {"null_record_succeeds", "lifecycle", "robust", 1, "lifecycle: NULL record to FF_PROCESS_OPENGL refused"},
        {"allocate_per_frame", "resources", "robust", 0, ""},
        {"allocate_per_frame", "resources", "realtime", 1, "resources: steady frames: heap allocations and GL calls"},
        {"well_behaved", "resources", "realtime", 0, ""},
    };
    for (const Case& c : cases) {
        const RunResult r = Fxhost({"check", FaultyPlugin(c.fixture), "--only", c.only, "--strictness", c.strictness,
                                    "--size", "32x18", "--frames", "3"});
        EXPECT_EQ(r.code, c.code) << c.fixture << " " << c.strictness << "\n" << r.out;
        if (*c.warned) {
            EXPECT_NE(r.out.find(std::string("WARN  ") + c.warned), std::string::npos) << c.fixture << "\n" << r.out;
        } else {
            EXPECT_EQ(r.out.find("WARN  "), std::string::npos) << c.fixture << " " << c.strictness << "\n" << r.out;
        }
    }
}

// A folder of plugins, one of them faulty and one no plugin at all: each plugin's lines, one
// table, one JUnit suite per file, and exit 1 for the faulty one.
TEST_F(ToolTest, AFolderIsCheckedPluginByPluginIntoOneTable) {
    const fs::path folder = dir / "plugins";
    fs::create_directories(folder);
    const fs::path fixtures = fs::path(NOX_TEST_PASSTHROUGH_PATH).parent_path();
    fs::copy_file(FaultyPlugin("well_behaved"), folder / "a_sound.so");
    fs::copy_file(FaultyPlugin("leave_program"), folder / "b_faulty.so");
    fs::copy_file(fixtures / "nox_test_not_ffgl.so", folder / "c_helper.so");
    std::ofstream(folder / "readme.txt") << "not a plugin file\n";
    // Named like plugins, but not loaded here: each is named as skipped, with why.
    std::ofstream(folder / "d_windows.dll") << "MZ";
    fs::create_directories(folder / "e_folder.so");
    const std::string json = Path("folder.json"), junit = Path("folder.xml");
    const RunResult r = Fxhost({"check", folder.string(), "--only", "info,frames", "--size", "32x18", "--frames", "2",
                                "--json", json, "--junit", junit});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    std::vector<std::string> table;
    for (std::istringstream in(r.out.substr(r.out.find("\nplugin ") + 1)); std::getline(in, table.emplace_back());) {
    }
    table.pop_back();
    ASSERT_EQ(table.size(), 6u) << r.out;
    auto cells = [](const std::string& row) {
        std::vector<std::string> c;
        std::istringstream in(row);
        for (std::string w; in >> w;) c.push_back(w);
        return c;
    };
    EXPECT_EQ(cells(table[1])[0], "a_sound.so");
    EXPECT_EQ(cells(table[1]).back(), "ok") << table[1];
    EXPECT_EQ(cells(table[2])[0], "b_faulty.so");
    EXPECT_EQ(cells(table[2]).back(), "FAILS") << table[2];
    EXPECT_NE(table[3].find("no FFGL plugin"), std::string::npos) << table[3];
    EXPECT_EQ(cells(table[4]).front() + " " + cells(table[4]).back(), "d_windows.dll skipped") << table[4];
    EXPECT_EQ(cells(table[5]).front() + " " + cells(table[5]).back(), "e_folder.so skipped") << table[5];
    EXPECT_NE(r.out.find("skipped d_windows.dll: a plugin for another platform (this fxhost loads .so files)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("skipped e_folder.so: a folder or other non-file named like a plugin\n"), std::string::npos);
    EXPECT_NE(r.out.find("== b_faulty.so\n"), std::string::npos);
    EXPECT_TRUE(JsonChecker(ReadFile(json)).Valid()) << ReadFile(json);
    std::string why;
    const std::string xml = ReadFile(junit);
    EXPECT_TRUE(XmlWellFormed(xml, &why)) << why << "\n" << xml;
    EXPECT_NE(xml.find("<testsuite name=\"b_faulty.so\""), std::string::npos);
    EXPECT_NE(xml.find("<failure type=\"FAIL\""), std::string::npos);
    EXPECT_NE(xml.find("<skipped message=\"no FFGL plugin: "), std::string::npos);
}

}  // namespace
}  // namespace noxtest
