// fxhost's command line: every mistake is one line naming the argument and what it should be,
// with exit code 2; help for each verb; the version; a Windows plugin recognised as one.
#include <fstream>

#include "FxhostRun.h"

namespace noxtest {
namespace {

// Runs each row of the table through fxhost and looks for two fragments of its stderr. The checks
// are EXPECT, not ASSERT, so one run reports every failing row instead of stopping at the first. A
// new mistake needs only a new row.
TEST(FxhostCommandLine, MistakesGiveOneLineNamingTheArgumentAndExitTwo) {
    // The rows lean on this fixture's parameters: Opacity with range 0 to 1, and Misbehave with a
    // list of options that has no "99". Brightness and Glow must stay absent from it, since their
    // rows expect the name to be refused.
    const std::string plugin = NOX_TEST_PASSTHROUGH_PATH;
    struct Case {
        // Arguments after the program name. The empty list stands for a bare "fxhost".
        std::vector<std::string> args;
        const char* names;    // the bad argument as the line quotes it
        const char* expects;  // part of what the line says is expected
    } cases[] = {
        {{}, "fxhost", "usage"},
        {{"paint", plugin}, "\"paint\"", "info, render, sheet, bench or check"},
        {{"render"}, "PLUGIN", "plugin file"},
        {{"render", "--frames", "3"}, "--frames", "plugin file"},
        {{"render", plugin, "--frames", "0"}, "--frames 0", "1 to 1000000"},
        {{"render", plugin, "--frames", "2000000"}, "--frames 2000000", "1 to 1000000"},
        {{"render", plugin, "--frames"}, "--frames", "missing value"},
        {{"render", plugin, "--size", "64by36"}, "--size 64by36", "WxH"},
        {{"render", plugin, "--size", "20000x10"}, "--size 20000x10", "1 to 16384"},
        {{"render", plugin, "--fps", "0"}, "--fps 0", "frame rate"},
        {{"render", plugin, "--out", "clip.gif"}, "--out clip.gif", ".mp4 or a .mov"},
        {{"render", plugin, "--set", "Opacity"}, "--set Opacity", "NAME=VALUE"},
        {{"render", plugin, "--warmup", "3"}, "--warmup", "unknown option for render"},
        {{"render", plugin, "--set", "Brightness=1", "--frames", "1"}, "--set Brightness=1", "no parameter named"},
        {{"render", plugin, "--set", "Opacity=2", "--frames", "1"}, "--set Opacity=2", "0 to 1"},
        {{"render", plugin, "--set", "Opacity=0..3", "--frames", "1"}, "--set Opacity=0..3", "0 to 1"},
        {{"render", plugin, "--set", "Misbehave=99", "--frames", "1"}, "--set Misbehave=99", "has no option \"99\""},
        {{"render", plugin, "--set", "Misbehave=0..2", "--frames", "1"}, "--set Misbehave=0..2", "cannot ramp"},
        // Both values of a switch are checked before the first frame.
        {{"render", plugin, "--set", "Misbehave=0..99@5", "--frames", "1"}, "--set Misbehave=0..99@5",
         "has no option \"99\""},
        {{"bench", plugin, "--live", "--hold", "2"}, "--hold 2", "3 to 1000"},
        {{"bench", plugin, "--live", "--json", "no/such/folder/live.json"}, "--json no/such/folder/live.json",
         "no folder"},
        {{"info", plugin, "--frames", "3"}, "--frames", "only --quiet"},
        {{"bench", plugin, "--warmup", "-1"}, "--warmup -1", "0 to 1000000"},
        {{"sheet", plugin, "--out", "s.png"}, "--param", "missing"},
        {{"sheet", plugin, "--param", "Opacity", "--out", "s.jpg"}, "--out s.jpg", ".png"},
        {{"sheet", plugin, "--param", "Opacity", "--out", "s.png", "--moments", "0"}, "--moments 0", "1 to 64"},
        {{"sheet", plugin, "--param", "Glow", "--out", "s.png"}, "--param Glow", "no parameter"},
        {{"sheet", plugin, "--param", "Opacity", "--values", "0,5", "--out", "s.png"}, "--values 5", "0 to 1"},
        {{"check", plugin, "--only", "info,colour"}, "--only info,colour", "info, parameters, lifecycle"},
        {{"check", plugin, "--timeout", "0"}, "--timeout 0", "1 to 3600"},
        {{"check", plugin, "--frames", "20000"}, "--frames 20000", "1 to 10000"},
        {{"check", plugin, "--set", "Opacity"}, "--set Opacity", "NAME=VALUE"},
        {{"check", plugin, "--hang-after", "0"}, "--hang-after 0", "1 to 86400"},
        {{"check", plugin, "--budget", "0"}, "--budget 0", "1 to 604800"},
        {{"render", plugin, "--input-wrap", "wrap"}, "--input-wrap wrap", "repeat, clamp-to-edge"},
        {{"bench", plugin, "--input-wrap", "repeat,clamp-to-edge,repeat"}, "--input-wrap repeat,clamp-to-edge,repeat",
         "S,T"},
        {{"render", plugin, "--input-filter", "linear,linear-mipmap-linear"},
         "--input-filter linear,linear-mipmap-linear", "MAG: nearest or linear"},
        {{"sheet", plugin, "--input-max-level", "1001"}, "--input-max-level 1001", "0 to 1000"},
        {{"bench", plugin, "--input-format", "rgb8"}, "--input-format rgb8", "rgba8, srgb8-alpha8"},
        {{"render", plugin, "--input-upload", "once"}, "--input-upload", "unknown option for render"},
        {{"bench", plugin, "--input-upload", "sometimes"}, "--input-upload sometimes", "once or every-frame"},
        {{"check", plugin, "--input-wrap", "repeat"}, "--input-wrap", "unknown option for check"},
    };
    for (const Case& c : cases) {
        // Rebuilt only to label failures, with plain spaces and no quoting, so an argument that
        // itself holds a space would look like two.
        std::string line = "fxhost";
        for (const std::string& a : c.args) line += " " + a;
        const RunResult r = Fxhost(c.args);
        EXPECT_EQ(r.code, 2) << line << "\n" << r.err;
        // The bare call is exempt from the one-line rule: it must still exit with 2 and mention
        // "fxhost" and "usage", but its usage text may span several lines.
        if (!c.args.empty()) {
            EXPECT_EQ(r.ErrLines(), 1) << line << "\n" << r.err;
        }
        // The fragment need not be what was typed: for "--values 0,5" the message must say
        // "--values 5", picking out the one value beyond Opacity's range.
        EXPECT_NE(r.err.find(c.names), std::string::npos) << line << "\n" << r.err;
        EXPECT_NE(r.err.find(c.expects), std::string::npos) << line << "\n" << r.err;
        // Errors belong on stderr alone, so whoever reads stdout never takes a complaint for a
        // result.
        EXPECT_TRUE(r.out.empty()) << line << "\n" << r.out;
    }
}

TEST(FxhostCommandLine, EveryVerbHasHelpAndTheToolHasAVersion) {
    for (const char* verb : {"info", "render", "sheet", "bench", "check"}) {
        const RunResult r = Fxhost({verb, "--help"});
        EXPECT_EQ(r.code, 0) << verb;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // "starts with" test: for info, the help must open with "usage: fxhost info".
        EXPECT_EQ(r.out.rfind(std::string("usage: fxhost ") + verb, 0), 0u) << r.out;
    }
    const RunResult overview = Fxhost({"--help"});
    EXPECT_EQ(overview.code, 0);
    EXPECT_NE(overview.out.find("fxhost sheet"), std::string::npos);
    const RunResult version = Fxhost({"--version"});
    EXPECT_EQ(version.code, 0);
    // Compares the whole output, newline included, so an extra line or a changed product name
    // fails. The number comes from the build's macro and needs no edit here when the version
    // moves.
    EXPECT_EQ(version.out, std::string("fxhost ") + NOX_PROJECT_VERSION + " (Nox SmearTracer)\n");
}

// A plugin's text reaches the terminal escaped, as check prints it: a parameter name that would
// colour the terminal, an option label that is no UTF-8, a display value that rings the bell.
TEST(FxhostCommandLine, InfoPrintsPluginTextEscaped) {
    // Found by file name next to the passthrough fixture, so both must be built into the same
    // folder.
    const fs::path plugin = fs::path(NOX_TEST_PASSTHROUGH_PATH).parent_path() / "nox_test_fault_garbage_text.so";
    const RunResult r = Fxhost({"info", plugin.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    // The loop variable is unsigned because a signed char would turn bytes from 0x80 up negative
    // and fail them as control characters. Newline is the one byte below 0x20 let through.
    for (unsigned char c : r.out + r.err) EXPECT_TRUE(c >= 0x20 || c == '\n') << int(c) << "\n" << r.out;
    // The doubled backslash asks for the four visible characters \x1b in place of the escape byte
    // itself.
    EXPECT_NE(r.out.find("\\x1b[31mOpacity"), std::string::npos) << r.out;
    // 0xc3 opens a two-byte UTF-8 sequence, but "(" cannot continue one, so just the first byte is
    // escaped and "(" stays as it is.
    EXPECT_NE(r.out.find("Bad\\xc3(Label=1"), std::string::npos) << r.out;
}

TEST(FxhostCommandLine, InfoOnAWindowsPluginSaysWhatItIs) {
    // The process id keeps test processes running at the same time from sharing a file.
    const fs::path dll = fs::temp_directory_path() / ("nox_tools_" + std::to_string(::getpid()) + ".dll");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before fxhost opens it. The content is 3 bytes plus 200 zeros, with no real library
    // behind them, so recognition cannot depend on loading it.
    std::ofstream(dll, std::ios::binary) << "MZ\x90" << std::string(200, '\0');
    const RunResult r = Fxhost({"info", dll.string()});
    fs::remove(dll);
    // Exit code 1, not the 2 of a command-line mistake: the arguments are well formed and the file
    // is what cannot be used.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.ErrLines(), 1) << r.err;
    EXPECT_NE(r.err.find("is a Windows plugin"), std::string::npos) << r.err;
    // The message must not fall back on a complaint about the ELF format, which would tell the
    // user little about a Windows file.
    EXPECT_EQ(r.err.find("ELF"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace noxtest
