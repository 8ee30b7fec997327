// A settled frame of our plugin costs the host the same GL calls whatever the picture's size:
// the same draws and the same calls at two sizes whose tile grids differ many times over, no
// error poll, no heap allocation and no state query but the host's viewport (which FFGL hands
// over no other way). Counted by fxhost check's own watch on the plugin's imports, once the
// plugin's warm-up has run out, for each way a frame can be drawn (into the host, through a
// reduced render scale, with the debris layer).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tools/check/Check.h"

namespace noxtest {
namespace {

using fxhost::check::Harness;
using fxhost::check::WatchCounts;

struct Steady {
    double calls = 0, draws = 0, queries = 0, errorPolls = 0, allocations = 0;
    std::map<std::string, double> perFunction;
};

// Calls that ask the driver for state (each one waits for a threaded driver's worker).
bool IsQuery(const std::string& f) {
    return f.rfind("glGet", 0) == 0 || f.rfind("glIs", 0) == 0 || f == "glCheckFramebufferStatus";
}
bool IsDraw(const std::string& f) { return f.rfind("glDraw", 0) == 0 && f != "glDrawBuffers" && f != "glDrawBuffer"; }

// Calls that make, delete or compile: the warm-up's, never a settled frame's.
bool Prepares(const std::string& f) {
    for (const char* p : {"glGen", "glCreate", "glDelete", "glCompile", "glLink", "glTexImage", "glTexStorage"})
        if (f.rfind(p, 0) == 0) return true;
    return false;
}
double PreparingCalls(const WatchCounts& c) {
    double n = 0;
    for (const auto& f : c.perFunction)
        if (Prepares(f.first)) n += f.second;
    return n;
}

// The plugin's calls per frame over `measured` frames of a w x h instance, once it has settled:
// at least `settle` frames, and then 10 frames in a row that made, deleted and compiled nothing
// (the compile thread ends the warm-up after a time, not after a number of frames).
Steady Measure(int w, int h, const std::vector<std::pair<std::string, std::string>>& settings, int settle = 60,
               int measured = 8) {
    Steady s;
    Harness harness;
    std::string why;
    if (!harness.Open(NOX_PLUGIN_PATH, &why)) {
        ADD_FAILURE() << why;
        return s;
    }
    if (!fxhost::check::WatchInstalled(&why)) {
        ADD_FAILURE() << "no watch: " << why;
        return s;
    }
    const fxhost::check::Shot shot = fxhost::check::PlainShot(w, h);
    FFInstanceID instance = harness.Instantiate(w, h);
    if (!instance) {
        ADD_FAILURE() << "no instance at " << w << "x" << h;
        return s;
    }
    for (const auto& kv : settings)
        EXPECT_TRUE(harness.host.SetParameterFromText(instance, harness.params, kv.first, kv.second, &why))
            << kv.first << ": " << why;
    EXPECT_TRUE(harness.Frames(instance, shot, 0, settle, nullptr, &why)) << why;
    for (int quiet = 0, limit = settle + 1200; quiet < 10 && settle < limit; ++settle) {
        const double was = PreparingCalls(fxhost::check::ReadWatch());
        EXPECT_TRUE(harness.Frame(instance, shot, settle, settle / 30.0, nullptr, &why)) << why;
        quiet = PreparingCalls(fxhost::check::ReadWatch()) == was ? quiet + 1 : 0;
    }
    const WatchCounts before = fxhost::check::ReadWatch();
    fxhost::check::CountAllocations(true);
    for (int f = 0; f < measured; ++f)
        EXPECT_TRUE(harness.Frame(instance, shot, settle + f, (settle + f) / 30.0, nullptr, &why)) << why;
    fxhost::check::CountAllocations(false);
    const WatchCounts after = fxhost::check::ReadWatch();
    harness.Deinstantiate(instance);
    const double n = measured;
    s.calls = (after.glCalls - before.glCalls) / n;
    s.allocations = (after.allocations - before.allocations) / n;
    for (const auto& f : after.perFunction) {
        const auto was = before.perFunction.find(f.first);
        const double d = (f.second - (was == before.perFunction.end() ? 0 : was->second)) / n;
        if (d == 0) continue;
        s.perFunction[f.first] = d;
        if (IsDraw(f.first)) s.draws += d;
        if (IsQuery(f.first)) s.queries += d;
        if (f.first == "glGetError") s.errorPolls += d;
    }
    return s;
}

std::string Table(const Steady& s) {
    std::string t;
    char line[96];
    for (const auto& f : s.perFunction) {
        std::snprintf(line, sizeof line, "  %-28s %8.1f\n", f.first.c_str(), f.second);
        t += line;
    }
    return t;
}

struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SteadyFrameCalls : public ::testing::TestWithParam<Case> {};

TEST_P(SteadyFrameCalls, SameAtTwoSizesAndNoAllocationErrorPollOrQuery) {
    // 160x90 draws its main pass on a few dozen tiles, 640x360 on a few hundred.
    const Steady small = Measure(160, 90, GetParam().settings);
    const Steady large = Measure(640, 360, GetParam().settings);
    const std::string both = "160x90:\n" + Table(small) + "640x360:\n" + Table(large);
    EXPECT_EQ(small.draws, large.draws) << both;
    EXPECT_EQ(small.calls, large.calls) << both;
    EXPECT_LE(large.draws, 40) << both;
    EXPECT_LE(large.calls, 400) << both;
    EXPECT_LE(large.queries, 1) << both;
    EXPECT_EQ(large.errorPolls, 0) << both;
    EXPECT_EQ(large.allocations, 0) << both;
}

INSTANTIATE_TEST_SUITE_P(Frames, SteadyFrameCalls,
                         ::testing::Values(Case{"Default", {}},
                                           Case{"HalfScale", {{"Render_Scale", "50%"}}},
                                           Case{"Debris", {{"Material", "Sparks"}, {"Debris", "0.6"}}}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace noxtest
