// What fxhost does with a plugin, as library calls so tests and benchmarks drive the same code:
// describe it (info record and parameter table), render a clip through it in a typical host's
// order, and time its frames and instantiations. Each uses the GL context current on the calling
// thread, or creates its own when none is.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/FFGLHost.h"

namespace fxhost {

enum class Outcome { Ok, Failed, StateViolations };

struct Assignment {
    std::string name, value;  // from --set Name=value
};

struct RenderOptions {
    std::string plugin;
    std::string input = "performer";  // see FrameSource
    int frames = 0;                   // 0: the sequence's length, or 60 for endless sources
    int width = 640, height = 360;    // output viewport; 0 takes the input picture's size
    double fps = 30.0;
    float bpm = 120.0f;
    std::vector<Assignment> sets;
    // Hardware texture size for the input: 0 = the picture size, -1 = next powers of two.
    int padWidth = 0, padHeight = 0;
    std::string outDir;        // frame_0000.png ...; empty writes no frames
    std::string contactStrip;  // empty: <outDir>/contact_strip.png when outDir is set
    int contactFrames = 8;
};

struct BenchOptions {
    std::string plugin;
    std::string input = "performer";
    int width = 1920, height = 1080;
    int frames = 120;
    int warmup = 10;
    std::vector<Assignment> sets;
};

struct BenchResult {
    double firstInstantiateMs = 0, secondInstantiateMs = 0;
    double meanMs = 0, medianMs = 0, p95Ms = 0, minMs = 0, maxMs = 0;
    int frames = 0;
};

// `out` receives the human-readable report, `err` warnings and the failure line. The result
// tells fxhost its exit code; `violations` (optional) receives the state violations found.
Outcome DescribePlugin(const std::string& plugin, std::ostream& out, std::ostream& err);
Outcome RenderClip(const RenderOptions& options, std::ostream& out, std::ostream& err,
                   std::vector<std::string>* violations = nullptr);
Outcome RunBench(const BenchOptions& options, BenchResult* result, std::ostream& out, std::ostream& err);

// Parameter table lines as `info` prints them; exposed for tests.
std::string FormatParameterTable(const std::vector<ParamInfo>& params);

// "640x360" -> 640, 360. False on anything else, zero or negative sides included.
bool ParseSize(const std::string& text, int* width, int* height);
// "Name=value" (value may contain '=' and blanks). False without a '=' or with an empty name.
bool ParseAssignment(const std::string& text, Assignment* assignment);
int NextPowerOfTwo(int v);

}  // namespace fxhost
