// fxhost's sessions end to end on the passthrough fixture: a rendered clip on disk, parameters
// typed as a person types them, and the exit codes of the command line.
#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "GLTestContext.h"
#include "host/FFGLHost.h"
#include "host/Performer.h"
#include "tools/Verbs.h"

namespace {

namespace fs = std::filesystem;
// Runs fxhost at three levels on the passthrough plugin: RenderClip called directly, a host whose
// parameters are set from text, and the built executable started through the shell. Results are
// judged by what a user would get, namely the PNG files on disk, the outcome or exit code, and the
// stored parameter values. The first two levels draw or instantiate in this process and need the
// fixture's GL context; the command line test uses a plain TEST because its work happens in a
// child process.
class HostSession : public noxtest::GLTest {};

// Returns a path that does not exist yet: leftovers are removed and nothing is created, so the
// renderer has to make the directory itself. The process id keeps parallel runs apart; the name
// separates tests within one process.
fs::path TempDir(const std::string& name) {
    fs::path p = fs::temp_directory_path() / ("nox_host_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(p);
    return p;
}

TEST_F(HostSession, RenderWritesEveryFrameAndAContactStrip) {
    const fs::path dir = TempDir("render");
    fxhost::RenderOptions o;
    o.plugin = NOX_TEST_PASSTHROUGH_PATH;
    o.width = 64;
    o.height = 36;
    o.frames = 5;
    o.fps = 30;
    o.padWidth = o.padHeight = -1;  // 128x64 hardware texture
    o.outDir = dir.string();
    o.contactFrames = 3;
    std::ostringstream out, err;
    ASSERT_EQ(fxhost::RenderClip(o, out, err), fxhost::Outcome::Ok) << err.str();
    // The file number has four digits; the fixed "000" prefix works only for frames 0 to 9.
    for (int f = 0; f < 5; ++f) EXPECT_TRUE(fs::exists(dir / ("frame_000" + std::to_string(f) + ".png")));
    EXPECT_FALSE(fs::exists(dir / "frame_0005.png"));

    // Frame 3 is the performer at 3/30 s, drawn unchanged by the fixture.
    fxhost::Image frame, strip;
    std::string why;
    ASSERT_TRUE(fxhost::LoadPng((dir / "frame_0003.png").string(), &frame, &why)) << why;
    const fxhost::Image expected = fxhost::RenderPerformer(64, 36, 3.0 / 30.0);
    int worst = 0;
    for (std::size_t i = 0; i < expected.rgba.size(); ++i)
        worst = std::max(worst, std::abs(int(frame.rgba[i]) - int(expected.rgba[i])));
    EXPECT_LE(worst, 1);
    ASSERT_TRUE(fxhost::LoadPng((dir / "contact_strip.png").string(), &strip, &why)) << why;
    // The sizes fit three 64x36 frames with 2 pixels around and between them: 36 + 2 * 2 = 40 high
    // and 3 * 64 + 4 * 2 = 200 wide.
    EXPECT_EQ(strip.height, 36 + 4);
    EXPECT_EQ(strip.width, 3 * 64 + 4 * 2);
    fs::remove_all(dir);
}

TEST_F(HostSession, RenderReportsAViolationOnEveryFrameAndFailuresAsFailures) {
    fxhost::RenderOptions o;
    o.plugin = NOX_TEST_PASSTHROUGH_PATH;
    o.width = 32;
    o.height = 18;
    o.frames = 3;
    o.sets = {{"Misbehave", "Leave Program"}};
    std::ostringstream out, err;
    std::vector<std::string> violations;
    EXPECT_EQ(fxhost::RenderClip(o, out, err, &violations), fxhost::Outcome::StateViolations);
    // The same violation is listed once for each of the three frames rather than merged.
    ASSERT_EQ(violations.size(), 3u) << err.str();
    // rfind with position 0 matches only at the start, so this is a prefix test; frames are
    // numbered from 0, which makes the third one frame 2.
    EXPECT_EQ(violations[2].rfind("frame 2: FF_PROCESS_OPENGL left the current program", 0), 0u) << violations[2];

    o.sets = {{"Opacity", "1.5"}};  // a value the command line got wrong
    EXPECT_EQ(fxhost::RenderClip(o, out, err), fxhost::Outcome::BadArgument);
    // The bad value is removed so that the missing plugin is the only thing left to fail on.
    o.sets.clear();
    o.plugin = "/nonexistent/plugin.so";
    EXPECT_EQ(fxhost::RenderClip(o, out, err), fxhost::Outcome::Failed);
}

TEST_F(HostSession, ParametersAreSetTheWayAPersonTypesThem) {
    fxhost::FFGLHost host;
    std::string err;
    ASSERT_TRUE(host.Load(NOX_TEST_PASSTHROUGH_PATH, &err)) << err;
    ASSERT_TRUE(host.Initialise());
    FFInstanceID inst = host.Instantiate({0, 0, 32, 18});
    ASSERT_NE(inst, nullptr);
    std::vector<fxhost::ParamInfo> params;
    ASSERT_TRUE(host.QueryParameters(&params, inst, &err)) << err;
    EXPECT_EQ(params[1].displayName, "Misbehave Mode");

    // The rows share one instance and depend on their order: a refused row expects the value left
    // by the last accepted one, as "Dance" still finds 7. The unknown name "Brightness" has no
    // index of its own, so Opacity at index 0 is checked for being untouched.
    struct Case {
        const char* name;
        const char* value;
        bool ok;
        FFUInt32 index;
        float stored;
    } cases[] = {
        {"Misbehave", "Leave Unit", true, 1, 4.0f},
        {"misbehave mode", "raise error", true, 1, 5.0f},  // display name, any case
        {"Misbehave", "7", true, 1, 7.0f},
        {"Opacity", "0.25", true, 0, 0.25f},
        {"Opacity", "1.5", false, 0, 0.25f},  // outside 0..1: refused, value unchanged
        {"Opacity", "half", false, 0, 0.25f},
        {"Misbehave", "Dance", false, 1, 7.0f},
        {"Brightness", "1", false, 0, 0.25f},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(host.SetParameterFromText(inst, params, c.name, c.value, &why), c.ok) << c.name << "=" << c.value;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
        }
        float v = -1;
        ASSERT_TRUE(host.GetParameter(inst, c.index, &v));
        EXPECT_EQ(v, c.stored) << c.name << "=" << c.value;
    }
    host.Deinstantiate(inst);
    host.Deinitialise();
}

#if defined(NOX_FXHOST_PATH) && !defined(_WIN32)
// The codes expected are 0 for success, 1 for a failed run, 2 for bad usage, including an out of
// range value and no arguments at all, and 3 for state violations.
TEST(HostCommandLine, ExitCodesTellSuccessFailureUsageAndStateViolations) {
    const std::string fxhost = NOX_FXHOST_PATH;
    const std::string plugin = NOX_TEST_PASSTHROUGH_PATH;
    const fs::path dir = TempDir("cli");
    struct Case {
        std::string args;
        int code;
    } cases[] = {
        {"info " + plugin, 0},
        {"render " + plugin + " --size 32x18 --frames 2 --out " + dir.string(), 0},
        {"render " + plugin + " --size 32x18 --frames 2 --set Misbehave=\"Enable Blend\"", 3},
        {"render " + plugin + " --size 32x18 --frames 1 --set Opacity=9", 2},
        {"render /nonexistent/plugin.so", 1},
        {"bench " + plugin + " --size 32x18 --frames 3 --warmup 1", 0},
        {"render " + plugin + " --size 32by18", 2},
        {"paint " + plugin, 2},
        {"", 2},
    };
    for (const Case& c : cases) {
        const std::string cmd = fxhost + " " + c.args + " >/dev/null 2>&1";
        // On POSIX, system() returns a wait status, not the exit code, so it has to be unpacked;
        // the WIFEXITED check comes first because the code means nothing if the shell was ended by
        // a signal.
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << cmd;
        EXPECT_EQ(WEXITSTATUS(status), c.code) << cmd;
    }
    // Left by the one case that passes --out: frame_0001 is the second of its two frames.
    EXPECT_TRUE(fs::exists(dir / "frame_0001.png"));
    EXPECT_TRUE(fs::exists(dir / "contact_strip.png"));
    fs::remove_all(dir);
}
#endif

}  // namespace
