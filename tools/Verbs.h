// What fxhost does with a plugin, as library calls so tests and benchmarks drive the same code:
// describe it (info record and parameter table), render a clip or a sheet through it in a typical
// host's order, time its frames and instantiations, and check it against the host contract. Each
// uses the GL context current on the calling thread, or creates its own when none is; the check
// runs its groups in child processes and needs none.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/FFGLHost.h"
#include "host/Frames.h"
#include "host/Image.h"

namespace fxhost {

// BadArgument: the command line asked for something the plugin or the machine does not offer
// (an unknown parameter, a value outside its range, a size beyond the driver's maximum).
enum class Outcome { Ok, Failed, StateViolations, BadArgument };

struct Assignment {
    // from --set Name=value; a range value "A..B" ramps over the clip, "A..B@F" switches at frame F
    std::string name, value;
};

struct RenderOptions {
    std::string plugin;
    std::string input = "performer";  // see FrameSource
    int frames = 0;                   // 0: the sequence's or video's length, or 60 for endless sources
    int width = 640, height = 360;    // output viewport; 0 takes the input picture's size
    double fps = 0.0;                 // 0: the input video's own rate, else 30; drives FF_SET_TIME
    float bpm = 120.0f;
    std::vector<Assignment> sets;
    // Hardware texture size for the input: 0 = the picture size, -1 = next powers of two.
    int padWidth = 0, padHeight = 0;
    // How the input texture is sampled and stored (--input-wrap ...); it is uploaded every frame.
    InputTextureOptions inputTexture;
    // A folder for frame_0000.png ..., or a .mp4 / .mov file; empty writes no frames.
    std::string outDir;
    std::string contactStrip;  // empty: <outDir>/contact_strip.png when outDir is a folder
    int contactFrames = 8;
    bool progress = false;  // one updating line on `err`: frames done, frames per second, time left
    // Called with every frame listed in sinkFrames, as read back (sheets use it).
    std::function<void(int, const Image&)> frameSink;
    std::vector<int> sinkFrames;
};

// A grid of one row per value of a parameter and a few moments of the clip across.
struct SheetOptions {
    RenderOptions render;             // the clip each row renders (size per cell, input, frames, sets)
    std::string parameter;            // the parameter whose values make the rows
    std::vector<std::string> values;  // empty: every option, or five steps over a range
    int moments = 4;                  // columns
    std::string out;                  // the sheet's PNG
};

struct BenchOptions {
    std::string plugin;
    std::string input = "performer";
    int width = 1920, height = 1080;
    int frames = 120;
    int warmup = -1;  // -1: 10 frames, or 60 for a live run
    std::vector<Assignment> sets;
    InputTextureOptions inputTexture;
    // false: the first 8 pictures each in a texture of their own, uploaded before the run; true:
    // one texture, the next picture uploaded into it before each frame, as a live host does.
    bool uploadEveryFrame = false;
    // A live run: after the warm-up, every option of every option parameter in turn, every range
    // parameter to its ends and back, then a host resize, each held for `hold` frames; it reports
    // how much dearer the first frames after each change are than the settled ones.
    bool live = false;
    int hold = 8;
    std::string json;  // also write the results here as JSON
    // The driver's shader cache for the run: "as-is" (whatever the environment says), "empty" (a
    // fresh cache folder), "off", or "warm" (a fresh folder a first, unreported run has filled).
    // Other than as-is, the run is made in a child process with Mesa's variables set.
    std::string driverCache = "as-is";
    // Also time the frame under Mesa's no-op driver (the CPU side alone), in a child, where the
    // driver is Mesa's; not for a live run.
    bool noopFrame = true;
    // Count the plugin's GL calls and heap allocations in a steady frame (the no-op child does
    // not: its frames are the CPU side alone, and the count's stubs would be part of them).
    bool countCalls = true;
    std::vector<std::string> arguments;  // the options as given after the plugin, for the children
};

// One change of a live run: the worst of the first frames after it over the median of the
// settled frames after it.
struct LiveChange {
    std::string what;  // "Material = Sparks", "resize to 480x270"
    double firstMs = 0, settledMs = 0, ratio = 0;
    double settledCopies = 0;  // the settled median over the median copy of the same frames
};

struct BenchResult {
    double firstInstantiateMs = 0, secondInstantiateMs = 0;
    double meanMs = 0, medianMs = 0, p95Ms = 0, minMs = 0, maxMs = 0;
    int frames = 0;
    // The floor: a plain copy of the same input into the same framebuffer after every frame, and
    // the median frame over the median copy.
    double copyMeanMs = 0, copyMedianMs = 0, copyP95Ms = 0, copyMinMs = 0, copyMaxMs = 0;
    double frameCopies = 0;
    // A live run's figures: the first frame after instantiation, the warm-up, every change and the
    // frame-time percentiles of everything after the warm-up.
    double firstFrameMs = 0, warmupMedianMs = 0, warmupMaxMs = 0, p99Ms = 0;
    std::vector<LiveChange> changes;
    bool driverCacheOn = true;
    // The first frames against the steady ones (the timed frames' median; for a live run the last
    // third of the warm-up): the first frame, the dearest of frames 2 to 60 (1 is the first), and
    // the frame from which every 5 frames in a row have their median within 1.25x steady.
    double steadyMs = 0, dearestEarlyMs = 0;
    int dearestEarlyFrame = 0, lastEarlyFrame = 0, settledFrom = 0;
    // A steady frame's calls, counted over frames after the timed ones (countedFrames 0: not counted).
    int countedFrames = 0;
    double glCalls = 0, draws = 0, stateQueries = 0, errorPolls = 0, allocations = 0, allocatedBytes = 0;
    // The frame and the copy under Mesa's no-op driver (noopMs 0: not measured, and why).
    double noopMs = 0, noopCopyMs = 0;
    std::string noopWhyNot;
};

// What fails a check run (its exit code), from nothing to every warning and every heap
// allocation or GPU stall in a steady frame.
enum class Strictness {
    Report,    // nothing fails the run: the lines and reports only
    Contract,  // a FAIL fails the run (the default)
    Robust,    // a WARN fails it too
    Realtime,  // as Robust, and a steady frame that allocates or stalls the GPU is a WARN
};
const char* StrictnessName(Strictness s);
bool ParseStrictness(const std::string& text, Strictness* s);

// A conformance run: one line per check, then "N passed, M failed, K warnings".
struct CheckOptions {
    std::string plugin;             // a plugin file, or a folder whose plugins are checked in turn
    int width = 320, height = 180;
    int frames = 30;
    std::string json;               // also write the results here as JSON
    std::string junit;              // also write the results here as JUnit XML
    std::vector<std::string> only;  // the groups to run (CheckGroups()); empty runs them all
    // Per plugin call, before the call is called slow; a frame may take four times the dearest
    // frame seen so far when that is longer.
    int timeoutSeconds = 60;
    // A call that takes longer than --timeout and then answers is slow (a WARN with its time);
    // hung is no answer within this many seconds (0: ten times --timeout).
    int hangSeconds = 0;
    // The whole run of one plugin; what the budget leaves no time for is listed as left out.
    int budgetSeconds = 1800;
    // The random parameter automation's seed; a run without one draws one and prints it.
    std::uint64_t seed = 0;
    bool seedGiven = false;
    Strictness strictness = Strictness::Contract;
    // Given, the automation replays these settings over the frames instead of random changes.
    std::vector<Assignment> sets;
    // Set in the child process a parent fxhost starts (Windows): the unit to run ("open", a
    // group, or "group@N" for its cases from N on), its results written to `out` in the parent's
    // line format, and the inherited handle of the memory where the last call is noted.
    std::string childGroup;
    std::uintptr_t childTrace = 0;
};

// `out` receives the human-readable report, `err` warnings and the failure line. The result
// tells fxhost its exit code; `violations` (optional) receives the state violations found.
Outcome DescribePlugin(const std::string& plugin, std::ostream& out, std::ostream& err);
Outcome RenderClip(const RenderOptions& options, std::ostream& out, std::ostream& err,
                   std::vector<std::string>* violations = nullptr);
Outcome RunBench(const BenchOptions& options, BenchResult* result, std::ostream& out, std::ostream& err);
Outcome RenderSheet(const SheetOptions& options, std::ostream& out, std::ostream& err);
// Ok when nothing failed the run at the options' strictness, Failed when something did,
// BadArgument for an unknown group, a file that is no FFGL plugin, a folder with no plugin in it
// or a --json or --junit folder that does not exist.
Outcome RunChecks(const CheckOptions& options, std::ostream& out, std::ostream& err);
// The check groups in the order they run: info, parameters, lifecycle, frames, hostile,
// automation, resources.
const std::vector<std::string>& CheckGroups();

// "A..B" with two numbers -> true and both ends.
bool ParseRamp(const std::string& value, float* from, float* to);
// "A..B@F": A before frame F, B from frame F on (any kind of parameter; options by label or
// number). True with both values and the frame; F is a whole number from 0 up.
bool ParseSwitch(const std::string& value, std::string* first, std::string* second, int* frame);

// Parameter table lines as `info` prints them; exposed for tests.
std::string FormatParameterTable(const std::vector<ParamInfo>& params);

// "640x360" -> 640, 360. False on anything else, zero or negative sides included.
bool ParseSize(const std::string& text, int* width, int* height);
// "Name=value" (value may contain '=' and blanks). False without a '=' or with an empty name.
bool ParseAssignment(const std::string& text, Assignment* assignment);
int NextPowerOfTwo(int v);

// The options of render, sheet and bench that choose how the input texture is handed over
// (--input-wrap, --input-filter, --input-max-level, --input-format): what the option's value should
// be, for the message when it is wrong; empty when `option` is none of them.
std::string InputTextureOptionExpects(const std::string& option);
// Reads the value of one of those options into *o; false when the option does not take it.
// Values are GL's names in lower case with dashes ("clamp-to-edge"); GL's own spelling
// ("GL_CLAMP_TO_EDGE") is taken too.
bool ParseInputTextureOption(const std::string& option, const std::string& value, InputTextureOptions* o);

}  // namespace fxhost
