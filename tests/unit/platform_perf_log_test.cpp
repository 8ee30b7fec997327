// The performance log on a clock, folders and GPU of the test's own, so the 3 s and 5 s periods
// run in microseconds: the switch and its folders, the line format, windows and the GPU slots.
// Runs natively and, cross-compiled, under Wine, where the folders and files are Windows' own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "diagnostics/PerfLog.h"
#include "platform/Platform.h"
#include "ScopedEnv.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

// The outside world of the log: a clock that moves only when told, FX_PERF, the candidate folders,
// and a GPU whose timestamps are ready only when `gpuReady`.
struct World {
    double now = 1000.0;
    bool perfVariable = false;
    std::vector<std::string> folders;
    bool gpuReady = true;
    int scans = 0;
    int generated = 0, deleted = 0, issued = 0;
    std::map<GLuint, std::uint64_t> stamps;
};
World* gWorld = nullptr;

void Install(World& w) {
    gWorld = &w;
    zirod::PerfHooks h;
    h.now = [] { return gWorld->now; };
    h.perfVariableSet = [] {
        ++gWorld->scans;
        return gWorld->perfVariable;
    };
    h.folderCandidates = [] { return gWorld->folders; };
    h.localTime = [] { return std::string("2026-12-13 18:00:05"); };
    h.genQueries = [](GLuint* names) {
        for (int i = 0; i < 8; ++i) names[i] = static_cast<GLuint>(++gWorld->generated);
    };
    h.issueTimestamp = [](GLuint q) {
        ++gWorld->issued;
        gWorld->stamps[q] = static_cast<std::uint64_t>(gWorld->now * 1e9);
    };
    h.resultAvailable = [](GLuint) { return gWorld->gpuReady; };
    h.result = [](GLuint q) { return gWorld->stamps[q]; };
    h.deleteQueries = [](GLuint*) { gWorld->deleted += 8; };
    zirod::SetPerfHooksForTesting(h);
}

// Two Documents folders with their ZirOD folders, removed afterwards.
class Folders {
public:
    Folders() {
        root_ = fs::temp_directory_path() / ("nox_perf_" + std::to_string(platform::MonotonicNs()));
        for (const char* d : {"docs", "public"}) fs::create_directories(root_ / d / "ZirOD");
    }
    ~Folders() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string ZirOD(const char* base) const { return (root_ / base / "ZirOD").string() + platform::kPathSeparator; }
    void Marker(const char* base, bool present) const {
        const fs::path p = root_ / base / "ZirOD" / "perf_on";
        if (present) {
            std::ofstream(p).put('\n');
        } else {
            fs::remove(p);
        }
    }
    std::string Log(const char* base) const {
        std::ifstream in(root_ / base / "ZirOD" / "perf.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    fs::path root_;
};

// One frame: 2 ms of CPU from begin to end, then the clock moves to the next frame at 60 fps.
void Frame(zirod::PerfLog& log, World& w, int width = 64, int height = 36, float scale = 1.0f) {
    log.BeginFrame();
    w.now += 0.002;
    log.EndFrame(width, height, scale);
    w.now += 1.0 / 60.0 - 0.002;
}

void RunFor(zirod::PerfLog& log, World& w, double seconds) {
    const double end = w.now + seconds;
    while (w.now < end) Frame(log, w);
}

class PerfLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        world.folders = {folders.ZirOD("docs"), folders.ZirOD("public")};
        Install(world);
    }
    void TearDown() override { zirod::SetPerfHooksForTesting(zirod::DefaultPerfHooks()); }
    World world;
    Folders folders;
};

int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

TEST(PerfLogLine, FormatByteForByte) {
    EXPECT_EQ(zirod::FormatPerfLine("2026-12-13 18:00:05", "Nox SmearTracer", 1920, 1080, 0.75f, 59.94, -1.0, 0.0,
                                    3.456, 7.891),
              "2026-12-13 18:00:05  Nox SmearTracer    1920x1080  scale  75%   59.9 fps  gpu  -1.00 ms (max   0.00)"
              "  cpu  3.46 ms (max  7.89)\n");
    EXPECT_EQ(zirod::FormatPerfLine("t", "ABCDEFGHIJKLMNOPQRST", 64, 36, 1.0f, 120.0, 12.5, 100.25, 10.0, 99.999),
              "t  ABCDEFGHIJKLMNOP     64x36    scale 100%  120.0 fps  gpu  12.50 ms (max 100.25)"
              "  cpu 10.00 ms (max 100.00)\n");
}

TEST_F(PerfLogTest, OffCreatesNothingAndWritesNothing) {
    zirod::PerfLog log;
    RunFor(log, world, 12.0);
    EXPECT_FALSE(log.perfEnabled);
    EXPECT_EQ(world.generated, 0);
    EXPECT_EQ(world.issued, 0);
    EXPECT_EQ(folders.Log("docs"), "");
    EXPECT_EQ(folders.Log("public"), "");
}

// A marker wins over FX_PERF's default folder, and the first candidate with a marker wins.
TEST_F(PerfLogTest, SwitchAndFolder) {
    struct Row {
        const char* what;
        bool perfVariable;
        bool docsMarker, publicMarker;
        bool docsMissing;
        int docsLines, publicLines;
    } rows[] = {
        {"markers in both", false, true, true, false, 1, 0},
        {"marker in the second only", false, false, true, false, 0, 1},
        {"FX_PERF, no marker: first candidate", true, false, false, false, 1, 0},
        {"FX_PERF, first candidate missing", true, false, false, true, 0, 0},
    };
    for (const Row& r : rows) {
        Folders f;
        world.folders = {r.docsMissing ? f.ZirOD("docs") + "gone" + platform::kPathSeparator : f.ZirOD("docs"),
                         f.ZirOD("public")};
        world.perfVariable = r.perfVariable;
        Install(world);
        f.Marker("docs", r.docsMarker);
        f.Marker("public", r.publicMarker);
        zirod::PerfLog log;
        log.pluginName = "Nox SmearTracer";
        RunFor(log, world, 5.1);
        EXPECT_EQ(Lines(f.Log("docs")), r.docsLines) << r.what;
        EXPECT_EQ(Lines(f.Log("public")), r.publicLines) << r.what;
        EXPECT_FALSE(fs::exists(world.folders[0] + "perf.log") && r.docsMissing) << r.what;
    }
}

// One line per 5 s window with the frame's size and scale, the window's fps and the CPU and GPU
// means and maxima; the file is appended to, never held open.
TEST_F(PerfLogTest, LineEveryFiveSecondsWithTheWindowsFigures) {
    folders.Marker("docs", true);
    zirod::PerfLog log;
    log.pluginName = "Nox SmearTracer";
    // 300 frames at 60 fps make 4.985 s; the 301st ends the window at 5.002 s.
    for (int i = 0; i < 301; ++i) Frame(log, world, 1920, 1080, 0.75f);
    const std::string expected =
        "2026-12-13 18:00:05  Nox SmearTracer    1920x1080  scale  75%   60.2 fps  gpu   2.00 ms (max   2.00)"
        "  cpu  2.00 ms (max  2.00)\n";
    EXPECT_EQ(folders.Log("docs"), expected);
    EXPECT_EQ(log.cpuFrames, 0) << "a fresh window";
    RunFor(log, world, 5.0);
    EXPECT_EQ(Lines(folders.Log("docs")), 2);
}

// The switch is looked at every 3 s: removing the marker stops the log within 6 s, and putting it
// back starts a new window whose first line comes 5 s later. The folders are scanned at most every
// 3 s for the whole process, however many instances ask.
TEST_F(PerfLogTest, MarkerTurnsTheLogOnAndOffWhileRunning) {
    folders.Marker("docs", true);
    zirod::PerfLog a, b;
    auto both = [&](double seconds) {
        const double end = world.now + seconds;
        while (world.now < end) {
            a.BeginFrame();
            b.BeginFrame();
            world.now += 0.002;
            a.EndFrame(64, 36, 1.0f);
            b.EndFrame(64, 36, 1.0f);
            world.now += 1.0 / 60.0 - 0.002;
        }
    };
    both(5.5);
    EXPECT_EQ(Lines(folders.Log("docs")), 2) << "one line from each instance";
    EXPECT_LE(world.scans, 3);

    folders.Marker("docs", false);
    both(6.0);
    EXPECT_FALSE(a.perfEnabled);
    EXPECT_FALSE(b.perfEnabled);
    const int linesWhenOff = Lines(folders.Log("docs"));
    both(10.0);
    EXPECT_EQ(Lines(folders.Log("docs")), linesWhenOff);

    folders.Marker("docs", true);
    both(6.0);
    ASSERT_TRUE(a.perfEnabled);
    const double onSince = a.perfWindowStart;
    const double firstLineDue = a.perfNextReport;
    EXPECT_LE(firstLineDue - onSince, 5.0 + 1e-9);
    EXPECT_GE(firstLineDue - onSince, 5.0 - 1e-9);
    EXPECT_LE(world.scans, 12) << "27.5 s of frames: at most one scan per 3 s";
}

// A GPU four frames behind: a frame whose slot is still in flight goes unmeasured, without
// waiting, and is still counted for CPU time and fps; the slots are read once they are ready.
TEST_F(PerfLogTest, GpuFourFramesBehind) {
    folders.Marker("docs", true);
    zirod::PerfLog log;
    world.gpuReady = false;
    for (int i = 0; i < 10; ++i) Frame(log, world);
    EXPECT_EQ(world.issued, 8) << "four frames issued both timestamps; six found their slot in flight";
    EXPECT_EQ(log.cpuFrames, 10);
    EXPECT_EQ(log.gpuFrames, 0);
    world.gpuReady = true;
    Frame(log, world);
    EXPECT_EQ(log.gpuFrames, 4);
    EXPECT_EQ(log.cpuFrames, 11);
    Frame(log, world);
    EXPECT_EQ(log.gpuFrames, 5);

    log.Release();
    EXPECT_EQ(world.deleted, 8);
    EXPECT_FALSE(log.perfQueriesCreated);
    log.Release();
    EXPECT_EQ(world.deleted, 8);
    Frame(log, world);
    EXPECT_EQ(world.generated, 16) << "created again on the next enabled frame";
}

// With FX_PERF and no candidate at all, the log goes to "perf.log" in the current folder.
TEST_F(PerfLogTest, NoCandidateWritesToTheCurrentFolder) {
    Folders f;
    const fs::path cwd = fs::current_path();
    fs::current_path(f.ZirOD("docs"));
    world.folders.clear();
    world.perfVariable = true;
    Install(world);
    zirod::PerfLog log;
    RunFor(log, world, 5.1);
    fs::current_path(cwd);
    EXPECT_EQ(Lines(f.Log("docs")), 1);
}

using noxtest::ScopedEnv;

// The real candidate list: the ZirOD folder in each Documents folder the system names, in the
// system's order, built once and kept; while it is empty, each call looks again.
TEST(PerfLogFolders, ZirODInEachDocumentsFolderBuiltOnce) {
    {
#ifdef _WIN32
        ScopedEnv a("OneDrive", "O:\\Drive"), b("USERPROFILE", "U:\\me"), c("PUBLIC", "P:\\pub");
#else
        ScopedEnv a("XDG_DOCUMENTS_DIR", nullptr), b("HOME", "/home/me");
#endif
        zirod::SetPerfHooksForTesting(zirod::DefaultPerfHooks());
        const std::vector<std::string> got = zirod::PerfFolderCandidates();
#ifdef _WIN32
        // The shell's Documents folder first (Wine and Windows both have one), then the variables.
        ASSERT_EQ(got.size(), 4u);
        EXPECT_GT(got[0].size(), std::string("\\ZirOD\\").size());
        EXPECT_EQ(got[0].substr(got[0].size() - 7), "\\ZirOD\\");
        EXPECT_EQ(got[1], "O:\\Drive\\Documents\\ZirOD\\");
        EXPECT_EQ(got[2], "U:\\me\\Documents\\ZirOD\\");
        EXPECT_EQ(got[3], "P:\\pub\\Documents\\ZirOD\\");
#else
        EXPECT_EQ(got, std::vector<std::string>{"/home/me/Documents/ZirOD/"});
#endif
    }
    // Kept for the life of the process, whatever the environment does later.
    const std::vector<std::string> kept = zirod::PerfFolderCandidates();
    {
#ifdef _WIN32
        ScopedEnv a("OneDrive", nullptr);
#else
        ScopedEnv a("HOME", "/elsewhere");
#endif
        EXPECT_EQ(zirod::PerfFolderCandidates(), kept);
    }
#ifndef _WIN32
    {
        ScopedEnv a("XDG_DOCUMENTS_DIR", nullptr), b("HOME", nullptr);
        zirod::SetPerfHooksForTesting(zirod::DefaultPerfHooks());
        EXPECT_TRUE(zirod::PerfFolderCandidates().empty());
        setenv("HOME", "/later", 1);
        EXPECT_EQ(zirod::PerfFolderCandidates(), std::vector<std::string>{"/later/Documents/ZirOD/"});
    }
#endif
    zirod::SetPerfHooksForTesting(zirod::DefaultPerfHooks());
}
