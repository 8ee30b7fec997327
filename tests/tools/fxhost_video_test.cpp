// fxhost on real footage: video and stills in, PNG frames or video files out through ffmpeg,
// failures that leave nothing looking finished, and renders that repeat exactly.
#include <cstdio>
#include <fstream>

#include "FxhostRun.h"

namespace noxtest {
namespace {

// Straight alpha of pixel (x, y) in frame `f`.
int AlphaAt(const Decoded& d, int f, int x, int y) {
    // The decoded frames lie one below another in a single RGBA buffer, so frame f starts f *
    // height rows down. With 64x36 frames, pixel (10, 18) of frame 1 is in row 54, pixel 3466, and
    // its alpha is byte 13867. Nothing checks the range here: the caller must know that frame f
    // exists.
    return d.rgba[((static_cast<std::size_t>(f) * d.height + y) * d.width + x) * 4 + 3];
}
// Same offset as AlphaAt without the final 3, since red is the first of the four bytes.
int RedAt(const Decoded& d, int f, int x, int y) {
    return d.rgba[((static_cast<std::size_t>(f) * d.height + y) * d.width + x) * 4];
}

// Renders a generated clip through the passthrough plugin, decodes the result again and compares
// size, length, rate and transparency. Neither a size nor a frame count is passed, so both have to
// come from the input clip.
TEST_F(ToolTest, ClipsGoThroughRenderIntoVideoFilesAndBack) {
    struct Case {
        bool alphaIn;
        const char* out;
        std::vector<std::string> extra;
        // Eight frames at 30 per second last as long as four at 15, so the resampled row expects
        // 4.
        int frames;
        // Written as the fraction ffprobe prints, not as a decimal.
        const char* rate;
        bool alphaKept;
    } cases[] = {
        {false, "opaque.out.mp4", {}, 8, "30/1", false},
        {true, "alpha.out.mov", {}, 8, "30/1", true},
        {true, "alpha.out.mp4", {}, 8, "30/1", false},               // transparency lands on black
        {false, "half.out.mp4", {"--fps", "15"}, 4, "15/1", false},  // resampled, duration kept
    };
    // Made once and shared by the rows, which only read them.
    const std::string opaque = MakeClip(false), alpha = MakeClip(true);
    for (const Case& c : cases) {
        std::vector<std::string> args = {
            "render", NOX_TEST_PASSTHROUGH_PATH, "--input", c.alphaIn ? alpha : opaque, "--out", Path(c.out),
            "--quiet"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = Fxhost(args);
        ASSERT_EQ(r.code, 0) << c.out << ": " << r.err;
        const Decoded d = Decode(Path(c.out));
        EXPECT_EQ(d.width, 64) << c.out;
        EXPECT_EQ(d.height, 36) << c.out;
        EXPECT_EQ(d.frames, c.frames) << c.out;
        // The rate is read from the finished file and not from what fxhost reports. With csv=p=0
        // ffprobe leaves out the section name, so the output is the bare fraction and a newline.
        const RunResult rate = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=r_frame_rate", "-of", "csv=p=0", Path(c.out)});
        EXPECT_EQ(rate.out, std::string(c.rate) + "\n") << c.out;
        // The frame count check above does not stop the test, and the pixel reads below would run
        // past an empty buffer.
        if (d.frames == 0) continue;
        if (c.alphaKept) {
            // In the clip with alpha, x = 10 lies in the opaque part and x = 50 in the transparent
            // part. The margin of 5 leaves room for loss in the codec.
            EXPECT_GE(AlphaAt(d, 0, 10, 18), 250) << c.out;
            EXPECT_LE(AlphaAt(d, 0, 50, 18), 5) << c.out;
        } else {
            EXPECT_EQ(AlphaAt(d, 0, 50, 18), 255) << c.out;
            if (c.alphaIn) {
                // Red is checked only for input that was transparent here, where black is
                // expected; 24 allows for lossy colour conversion.
                EXPECT_LE(RedAt(d, 0, 50, 18), 24) << c.out;
            }
        }
    }
}

// No size is given, so the 48x32 of the picture must carry through to the frames, while the frame
// count comes from the option.
TEST_F(ToolTest, StillsComeOutAsPngFramesAtTheirOwnSize) {
    const std::string jpeg = Path("still.jpg");
    ASSERT_EQ(
        RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=48x32", "-frames:v", "1", jpeg}).code,
        0);
    const RunResult r = Fxhost(
        {"render", NOX_TEST_PASSTHROUGH_PATH, "--input", jpeg, "--frames", "3", "--out", Path("frames"), "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Numbering starts at 0000, so these are the first and the last of three frames.
    for (const char* name : {"frame_0000.png", "frame_0002.png"}) {
        fxhost::Image image;
        std::string why;
        ASSERT_TRUE(fxhost::LoadPng((dir / "frames" / name).string(), &image, &why)) << why;
        EXPECT_EQ(image.width, 48);
        EXPECT_EQ(image.height, 32);
    }
    EXPECT_FALSE(fs::exists(dir / "frames" / "frame_0003.png"));
}

// Each row breaks the run at a different point, from unreadable input to an encoder that fails
// after taking all its data, and expects the same outcome: code 1, one line with the cause and no
// output file.
TEST_F(ToolTest, FailuresSayOneLineAndLeaveNothingThatLooksFinished) {
    fs::create_directories(dir / "bin");
    // Writes a shell script named ffmpeg into a folder of its own and returns that folder for the
    // front of PATH. The body decides how much of its input the script takes before it prints its
    // message and fails.
    const auto fake = [&](const std::string& name, const std::string& body) {
        const fs::path folder = dir / "bin" / name;
        fs::create_directories(folder);
        // The stream is a temporary and closes here. Linux refuses to run a file that is still
        // open for writing.
        std::ofstream(folder / "ffmpeg") << "#!/bin/sh\n" << body << "\necho 'fake ffmpeg gave up' >&2\nexit 1\n";
        fs::permissions(folder / "ffmpeg", fs::perms::owner_all);
        return folder.string();
    };
    std::ofstream(Path("garbage.mp4")) << "not a video";
    // Copied into a string because the loop changes PATH, after which the pointer from getenv may
    // no longer hold the old value.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    struct Case {
        const char* what;
        // The fakes go in front of the real path, so their scripts still find head and cat. The
        // row without ffmpeg searches only bin, which holds nothing but the fakes' subfolders.
        std::string input, out, searchPath, says;
    } cases[] = {
        {"a file ffmpeg cannot read", Path("garbage.mp4"), Path("a.mp4"), path, "cannot read"},
        {"no ffmpeg at all", "performer", Path("b.mp4"), (dir / "bin").string(), "ffmpeg not found"},
        {"ffmpeg ends at once", "performer", Path("c.mov"), fake("early", "") + ":" + path, "fake ffmpeg gave up"},
        {"ffmpeg ends mid-clip", "performer", Path("d.mp4"), fake("mid", "head -c 20000 >/dev/null") + ":" + path,
         "fake ffmpeg gave up"},
        {"ffmpeg fails at the end", "performer", Path("e.mov"), fake("end", "cat >/dev/null") + ":" + path,
         "fake ffmpeg gave up"},
    };
    for (const Case& c : cases) {
        // fxhost inherits this process's environment, so the search path has to be changed here.
        setenv("PATH", c.searchPath.c_str(), 1);
        const RunResult r = Fxhost({"render", NOX_TEST_PASSTHROUGH_PATH, "--input", c.input, "--frames", "20", "--size",
                                    "64x36", "--out", c.out, "--quiet"});
        // Put back before the checks, so the next row and later tests find the real ffmpeg
        // whatever this row gave.
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(r.code, 1) << c.what << ": " << r.err;
        EXPECT_EQ(r.ErrLines(), 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(fs::exists(c.out)) << c.what;
    }
    // Looks once after all rows for work files left behind. Only the top folder is scanned, which
    // is where every row puts its output.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
}

// Two separate runs of the real plugin must agree byte for byte. Direction ramps over the clip, so
// a value that depended on the time of the run would have moving frames to show up in.
TEST_F(ToolTest, TheSameCommandGivesTheSameFrames) {
    unsetenv("FX_DEMO_CLOCK");  // fxhost must not need the caller to set anything
    for (const char* run : {"a", "b"}) {
        const RunResult r = Fxhost({"render", NOX_PLUGIN_PATH, "--frames", "6", "--size", "64x36", "--fps", "30",
                                    "--set", "Direction=0..180", "--out", Path(run), "--quiet"});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    for (int f = 0; f < 6; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.png", f);
        fxhost::Image a, b;
        std::string why;
        ASSERT_TRUE(fxhost::LoadPng((dir / "a" / name).string(), &a, &why)) << why;
        ASSERT_TRUE(fxhost::LoadPng((dir / "b" / name).string(), &b, &why)) << why;
        // Compared inside EXPECT_TRUE so that a failure prints the frame's name and not two whole
        // pixel buffers.
        EXPECT_TRUE(a.rgba == b.rgba) << name;
    }
}

}  // namespace
}  // namespace noxtest
