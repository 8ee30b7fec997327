// Runs the built fxhost (and ffmpeg for test clips) as a user would, and reads back what it wrote.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/Image.h"
#include "host/Process.h"

namespace noxtest {

namespace fs = std::filesystem;

struct RunResult {
    int code = -1;
    std::string out, err;
    // Lines fxhost wrote to its error output; the plugin's own log lines ("[plugin] ...") are
    // the plugin's, not fxhost's.
    int ErrLines() const {
        int n = 0;
        std::size_t start = 0;
        while (start < err.size()) {
            std::size_t end = err.find('\n', start);
            if (end == std::string::npos) end = err.size();
            if (err.compare(start, 9, "[plugin] ") != 0) ++n;
            start = end + 1;
        }
        return n;
    }
};

inline RunResult RunOnce(const std::vector<std::string>& argv) {
    RunResult r;
    fxhost::ChildProcess child;
    std::string why;
    if (!child.Start(argv, false, true, &why)) {
        r.err = why;
        return r;
    }
    char buffer[4096];
    for (;;) {
        const std::size_t n = child.Read(buffer, sizeof buffer);
        r.out.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    r.code = child.Wait();
    r.err = child.ErrorOutput();
    return r;
}

// A sanitizer build's run that failed only because LeakSanitizer's tracer died (a SIGSEGV in the
// thread that stops and walks every thread for the leak check, after the run had done its work):
// the checker failing, not a finding. Any sanitizer report or other output of a failure is not this.
inline bool OnlyTheLeakTracerDied(const RunResult& r) {
    const auto has = [&r](const char* text) { return r.err.find(text) != std::string::npos; };
    return r.code != 0 && has("LeakSanitizer has encountered a fatal error") && has("Tracer caught signal") &&
           !has("ERROR: AddressSanitizer") && !has("ERROR: LeakSanitizer: detected") && !has("runtime error:");
}

// The program with these arguments, its output and exit code. A run lost to the leak tracer alone
// is made once more and, if the tracer dies again, once with the leak check off (ASan and UBSan
// still on), as scripts/test-sanitize does for a whole test; the test log says so.
inline RunResult RunProgram(const std::vector<std::string>& argv) {
    RunResult r = RunOnce(argv);
    if (!OnlyTheLeakTracerDied(r)) return r;
    const std::string what = argv.size() > 1 ? argv[0] + " " + argv[1] : argv[0];
    std::fprintf(stderr, "LeakSanitizer's tracer died in %s; running it once more\n", what.c_str());
    r = RunOnce(argv);
    if (!OnlyTheLeakTracerDied(r)) return r;
    const char* was = std::getenv("ASAN_OPTIONS");
    const std::string saved = was ? was : "";
    ::setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    std::fprintf(stderr, "WARNING: the tracer died again; %s runs without the leak check\n", what.c_str());
    r = RunOnce(argv);
    if (was)
        ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
    return r;
}

inline RunResult Fxhost(std::vector<std::string> args) {
    args.insert(args.begin(), NOX_FXHOST_PATH);
    return RunProgram(args);
}

// A fresh folder per test, removed by the fixture.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("nox_tools_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // 8 frames at 64x36 from ffmpeg's test pattern: opaque H.264, or ProRes 4444 whose left half
    // is opaque and right half transparent.
    std::string MakeClip(bool alpha) {
        const std::string path = Path(alpha ? "alpha.mov" : "opaque.mp4");
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i"};
        if (alpha) {
            argv.insert(argv.end(), {"testsrc=size=64x36:rate=30,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':"
                                     "a='if(lt(X,32),255,0)'",
                                     "-frames:v", "8", "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
                                     "yuva444p10le", path});
        } else {
            argv.insert(argv.end(), {"testsrc=size=64x36:rate=30", "-frames:v", "8", "-pix_fmt", "yuv420p", path});
        }
        const RunResult r = RunProgram(argv);
        EXPECT_EQ(r.code, 0) << r.err;
        return path;
    }

    fs::path dir;
};

// Width, height and frame count of a video's first stream, and its frames as straight RGBA.
struct Decoded {
    int width = 0, height = 0, frames = 0;
    std::vector<std::uint8_t> rgba;
};

inline Decoded Decode(const std::string& path) {
    Decoded d;
    const RunResult probe = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=width,height", "-of", "csv=p=0:s=x", path});
    if (std::sscanf(probe.out.c_str(), "%dx%d", &d.width, &d.height) != 2 || d.width <= 0) return d;
    const RunResult raw =
        RunProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
    d.rgba.assign(raw.out.begin(), raw.out.end());
    d.frames = static_cast<int>(d.rgba.size() / (static_cast<std::size_t>(d.width) * d.height * 4));
    return d;
}

// Frames `first`, `first + step`, ... (`count` of them) of a render folder of w x h PNGs stacked
// top to bottom into one picture.
inline bool StackFrames(const fs::path& folder, int w, int h, int first, int step, int count, fxhost::Image* stacked,
                        std::string* error) {
    *stacked = fxhost::Image(w, h * count);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.png", first + i * step);
        fxhost::Image frame;
        if (!fxhost::LoadPng((folder / name).string(), &frame, error)) return false;
        if (frame.width != w || frame.height != h) {
            *error = std::string(name) + " has the wrong size";
            return false;
        }
        std::memcpy(&stacked->rgba[static_cast<std::size_t>(i) * w * h * 4], frame.rgba.data(), frame.rgba.size());
    }
    return true;
}

// Holds `rendered` (stacked frames of h rows each) to the reference picture at `reference`, byte
// for byte, or writes it there when `write` is set. Names the first differing stacked frame.
inline void ExpectSameAsReference(const std::string& what, const fxhost::Image& rendered, int h,
                                  const std::string& reference, bool write) {
    std::string error;
    if (write) {
        ASSERT_TRUE(fxhost::SavePng(reference, rendered, &error)) << error;
        return;
    }
    fxhost::Image expected;
    ASSERT_TRUE(fxhost::LoadPng(reference, &expected, &error)) << error;
    ASSERT_EQ(expected.rgba.size(), rendered.rgba.size()) << what;
    int firstFrame = -1, differing = 0;
    for (std::size_t i = 0; i < rendered.rgba.size(); i += 4) {
        if (std::memcmp(&rendered.rgba[i], &expected.rgba[i], 4) == 0) continue;
        ++differing;
        if (firstFrame < 0) firstFrame = static_cast<int>(i / 4 / (static_cast<std::size_t>(rendered.width) * h));
    }
    EXPECT_EQ(differing, 0) << what << ": " << differing << " pixel(s) differ, the first in stacked frame "
                            << firstFrame;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The number after `"key": ` at or after `from` (an object's name, to reach into it); NaN if absent.
inline double JsonNumber(const std::string& json, const std::string& key, const std::string& from = "") {
    std::size_t at = from.empty() ? 0 : json.find("\"" + from + "\"");
    if (at == std::string::npos) return NAN;
    at = json.find("\"" + key + "\": ", at);
    if (at == std::string::npos) return NAN;
    return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

}  // namespace noxtest
