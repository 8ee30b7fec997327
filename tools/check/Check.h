// What the parts of fxhost check share: results and the line each child sends for them, the
// trace a child keeps where its parent can read it after a crash, a group's reporting, the host
// harness a child drives the plugin with, and the table of groups.
//
// Two kinds of verdict: a FAIL is for what the FFGL contract says or every host relies on; a
// WARN is for robustness beyond it (records and values no host sends). Each FAIL and WARN line
// says which kind it is and why. A check that cannot be judged, or does not apply to the
// plugin's type, is left out with its reason: neither pass nor fail. Whether a WARN fails the
// run is the strictness's affair (tools/Verbs.h), decided by the parent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <GL/glew.h>

#include "host/FrameSource.h"
#include "host/Frames.h"
#include "host/PluginWatch.h"
#include "tools/VerbSupport.h"

namespace fxhost {
namespace check {

// =============================================================================================
// Results and their wire format

enum class Verdict { Pass, Fail, Warn, LeftOut };

using Figures = std::vector<std::pair<std::string, double>>;

struct CheckResult {
    std::string group, name;
    Verdict verdict = Verdict::Pass;
    std::string detail;
    Figures figures;
};

// "R <group> <name> <P|F|W|L> <detail> <name=value;...>", tab-separated, one line each.
std::string EncodeResult(const CheckResult& r);
bool DecodeResult(const std::vector<std::string>& fields, CheckResult* r);
std::string Escape(const std::string& s);
std::string Unescape(const std::string& s);

// Safe(), TerminalSafe() and CleanText() for the plugin's own text: tools/VerbSupport.h.
// Quoted() wraps Safe() text in double quotes, escaping those too.
// A JSON string literal: valid UTF-8 passed through, control characters as \u00XX and every
// byte that is no UTF-8 as \u00XX of that byte, so the file is always valid JSON.
std::string JsonString(const std::string& s);
// Text for XML 1.0 character data and attribute values: markup characters as entities, and the
// control bytes XML cannot hold at all (and bytes that are no UTF-8) as the text \xNN.
std::string XmlText(const std::string& s);

// Why a FAIL or a WARN: the reasons the lines give, by kind.
struct Why {
    Verdict verdict;
    const char* reason;
};
// Contract: what the FFGL interface says or every host relies on.
Why Contract(const char* reason);
// Robustness beyond the contract: no host sends this, a careful plugin survives it anyway.
Why Robustness(const char* reason);

// =============================================================================================
// What a child was doing, in memory its parent can read after the child has died: the last
// call, the step, how many calls it made (the parent's watchdog sees progress by it) and the
// case it ran when it runs a group's isolated cases.

struct Trace {
    char call[96];
    char step[160];
    volatile std::uint64_t calls;
    volatile std::int64_t callStartNs;  // when the last call began (platform::MonotonicNs)
    volatile std::int32_t caseIndex;
    // How long the call under way may take before it counts as slow, when the frames seen so far
    // make that longer than --timeout (0: --timeout), and the dearest frame seen so far in the
    // whole run, whole and per pixel: the parent hands these from child to child.
    volatile std::int64_t allowanceNs;
    volatile std::int64_t longestFrameNs;
    volatile double frameNsPerPixel;
};
extern Trace* gTrace;

void NoteCall(const char* name);
void NoteStep(const std::string& step);
void NoteCase(int index);

// =============================================================================================
// One group's results as they are decided

class Group {
public:
    Group(std::string name, std::function<void(const std::string&)> send) : name_(std::move(name)), send_(std::move(send)) {}
    const std::string& Name() const { return name_; }

    void Report(const std::string& check, Verdict verdict, const std::string& detail, Figures figures = {});
    void Pass(const std::string& check, const std::string& detail = "", Figures figures = {});
    // A FAIL or a WARN with its kind and reason after the detail.
    void Flag(const std::string& check, const Why& why, const std::string& detail, Figures figures = {});
    void LeftOut(const std::string& check, const std::string& reason);
    // Passes when nothing was found; otherwise the first few distinct findings, each with how
    // often it was seen, and how many others there were.
    void Judge(const std::string& check, const std::vector<std::string>& found, const Why& why,
               const std::string& note = "");
    void Environment(const std::string& renderer);

private:
    std::string name_;
    std::function<void(const std::string&)> send_;
};

// The detail of a FAIL or WARN line, its kind and reason appended.
std::string WithKind(const std::string& detail, const Why& why);

// =============================================================================================
// The host side of a child: the plugin loaded and initialised, a GL context, the performer as
// input and the output target, with frames rendered the way a host renders them. Every plugin
// call is checked against the host's default GL state.

// How one frame is handed to the plugin.
struct Shot {
    int pictureWidth = 0, pictureHeight = 0;
    int hardwareWidth = 0, hardwareHeight = 0;  // 0: the picture's size
    int targetWidth = 0, targetHeight = 0;      // 0: the viewport's size
    FFGLViewportStruct viewport{0, 0, 0, 0};
    bool still = false;    // the first picture every frame
    bool noInput = false;  // no input texture at all
    const float* clear = nullptr;          // the whole target cleared to this colour first
    const std::uint8_t* padding = nullptr; // the unused part of a larger texture in this colour
};

Shot PlainShot(int width, int height);

class Harness {
public:
    FFGLHost host;
    PluginInfo info;
    std::vector<ParamInfo> params;
    bool wantsTime = false;
    int inputs = 1;  // input textures per frame: 0 for a source, 2 for a mixer
    double runPixels = 1;  // the run's frame size (--size), in pixels

    ~Harness() { Close(); }

    // Loads, reads the info record, initialises, makes a GL context and reads the parameter table.
    bool Open(const std::string& path, std::string* error);
    void Close();
    GLContext& Context() { return gl_; }

    bool IsSource() const { return info.type == ffgl::FF_SOURCE; }
    bool IsMixer() const { return info.type == ffgl::FF_MIXER; }

    // An instance for a viewport, with the output bound as a host binds it when instantiating.
    FFInstanceID Instantiate(const FFGLViewportStruct& vp, int targetWidth = 0, int targetHeight = 0);
    FFInstanceID Instantiate(int width, int height);
    // One frame: time, beat, the pictures uploaded, the output bound and the process call. False
    // with *why when the host could not prepare it or the plugin failed the call.
    bool Frame(FFInstanceID instance, const Shot& s, int index, double seconds, Image* result, std::string* why);
    // `count` frames from `first`, at 30 frames a second; the last one read back into *last.
    bool Frames(FFInstanceID instance, const Shot& s, int first, int count, Image* last, std::string* why);
    // Before frames at settings the run has not rendered yet (every parameter at an end of its
    // range), one frame of an instance at a quarter of each side, given the same settings by
    // `setUp`: its cost, per pixel, tells the watchdog how long the full-size frames may take,
    // so a plugin that is only dear there is not called slow. False when the plugin failed it.
    bool Probe(const Shot& full, const std::function<void(FFInstanceID)>& setUp, std::string* why);
    bool Deinstantiate(FFInstanceID instance);
    // The input records of one frame (as many as the plugin takes), all the same picture.
    std::vector<FFGLTextureStruct*> InputRecords();
    OutputTarget& Output() { return output_; }

    // Every break of the host's state seen since the last take, and forgets them.
    std::vector<std::string> TakeViolations();
    // Every change the plugin made to the host's input texture (its sampling parameters or its
    // texels) since the last take, and forgets them.
    std::vector<std::string> TakeInputChanges();
    // Frames rendered through this harness so far.
    int FramesRendered() const { return framesRendered_; }

private:
    bool Picture(int width, int height, int index, Image* picture, std::string* why);
    // The input's sampling parameters before a call, compared after it and put back; its
    // picture compared with what was uploaded.
    std::vector<GLint> InputParameters();
    void CheckInput(const std::vector<GLint>& before, const Image& picture, int index);
    void Pad(const Shot& s);
    // The watchdog's allowance for a frame of `pixels`, and a frame's cost once it is known.
    void Allow(double pixels);
    void Seen(std::int64_t ns, double pixels);

    GLContext gl_;
    bool initialised_ = false;
    InputTexture input_;
    OutputTarget output_;
    std::map<std::pair<int, int>, std::unique_ptr<FrameSource>> sources_;
    int framesRendered_ = 0;
    std::vector<std::string> inputChanges_;
};

// Checks, after a plugin call, every item of the host's default GL state that the host's own
// before-and-after comparison does not cover: texture bindings on every target of every unit,
// the buffer bindings (uniform buffers by index too), polygon mode, face order, blend equation and
// factors, depth writes and function. One sentence per difference; the default is put back.
void CheckDefaultState(const std::string& call, std::vector<std::string>* violations);
// The framebuffer the host hands the plugin, whose draw and read buffers are checked too.
void SetHostFramebuffer(unsigned framebuffer);

// =============================================================================================
// The watch on what the plugin itself does inside its calls (Watch.cpp)

// Counts of the plugin's GL calls and heap allocations: host/PluginWatch.h, installed by the
// harness once per child.
using fxhost::CountAllocations;
using fxhost::InstallWatch;
using fxhost::ReadWatch;
using fxhost::WatchCounts;
using fxhost::WatchInstalled;
// The host's output framebuffer and its colour texture, for the state checks and the watch.
void SetHostTarget(unsigned framebuffer, unsigned texture);
// Draws since the last take that sampled the host's output texture while drawing into it.
std::vector<std::string> TakeFeedback();

// =============================================================================================
// Helpers the groups share

std::string Quoted(const std::string& s);
std::string Hex(FFUInt32 v);
bool Printable(const std::string& s);
bool IsKnownType(FFUInt32 t);
bool TakesFloat(const ParamInfo& p);  // parameters a host sets with a float
std::string ParamLabel(const ParamInfo& p);
// Mean and largest difference of two pictures over every channel, in 1/255 steps.
void Difference(const Image& a, const Image& b, double* mean, int* worst);
// Pictures the same but for rounding: a stuck NaN or a leak of padding is far beyond it.
bool Agree(const Image& a, const Image& b);

// =============================================================================================
// Groups. A group's body runs in one child: its calls are the ones every host makes, so a crash
// or a hang there is a failure and ends the body. Its cases are calls that may crash a plugin
// (NULL and odd records, hostile values): each runs apart, so a crash costs that case only.

using GroupFn = void (*)(const CheckOptions&, Group&, Harness&);

struct Case {
    const char* name;  // the check it reports
    Why onCrash;       // the verdict when the plugin crashes or hangs in it
    GroupFn run;
    const char* followUp = nullptr;  // a check it reports after its own, left out when it ends early
};

struct GroupEntry {
    const char* name;
    GroupFn body;
    std::vector<Case> cases;
};

const std::vector<GroupEntry>& Groups();

// The groups, one file each.
void InfoGroup(const CheckOptions&, Group&, Harness&);
std::vector<Case> InfoCases();
void ParametersGroup(const CheckOptions&, Group&, Harness&);
std::vector<Case> ParametersCases();
void LifecycleGroup(const CheckOptions&, Group&, Harness&);
std::vector<Case> LifecycleCases();
void FramesGroup(const CheckOptions&, Group&, Harness&);
std::vector<Case> FramesCases();
void HostileGroup(const CheckOptions&, Group&, Harness&);
std::vector<Case> HostileCases();
void AutomationGroup(const CheckOptions&, Group&, Harness&);
void ResourcesGroup(const CheckOptions&, Group&, Harness&);

// A group body's instance at the run's size; when FF_INSTANTIATE_GL fails, `check` fails with
// it, the group closes (JudgeState) and the result is null.
FFInstanceID InstanceForBody(const CheckOptions& o, Group& g, Harness& h, const char* check);

// The group's closing line: the host's default GL state given back after every call, and no
// GL error left.
// `note`, when given, follows the state line's findings; `violations`, when given, are judged in
// place of the harness's own.
void JudgeState(Group& g, Harness& h, const std::string& note = "", const std::vector<std::string>* violations = nullptr);

// =============================================================================================
// The parent's side: one plugin's run as it saw it, and what is written from runs (Reports.cpp)

struct PluginRun {
    std::string plugin;
    std::string renderer;
    std::string notPlugin;  // the file is no FFGL plugin, and why: nothing ran
    std::vector<CheckResult> results;
    int passed = 0, failed = 0, warnings = 0, leftOut = 0;
    double seconds = 0;  // how long the plugin's run took
    std::string skipped; // a folder's file that was not checked, and why
};

// Whether a run's verdicts fail it at this strictness.
bool FailsRun(const PluginRun& r, Strictness s);
// "N passed, M failed, K warnings[, L left out]".
std::string SummaryLine(const PluginRun& r);
// The JSON report of one plugin's run, or of a folder's runs (`folder` non-empty).
std::string JsonReport(const CheckOptions& o, const std::string& folder, const std::vector<PluginRun>& runs);
// The JUnit XML report: one test suite per plugin, one test case per check.
std::string JUnitReport(const CheckOptions& o, const std::vector<PluginRun>& runs);
// One row per plugin of a folder: its counts and whether it fails the run.
std::string SummaryTable(const std::vector<PluginRun>& runs, Strictness s);
std::string HostPlatform();

// =============================================================================================
// Children (Children.cpp)

// What a child is asked to run: a group's body and then its cases (firstCase < 0), its cases
// from firstCase on, or (group < 0) only whether the file is an FFGL plugin.
struct Unit {
    int group = -1;
    int firstCase = -1;
};
std::string UnitArgument(const Unit& u);  // "lifecycle", "lifecycle@3", "open"
bool ParseUnit(const std::string& text, Unit* u);

// A plugin call that took longer than --timeout (or the allowance its frames had earned) and
// then answered: slow, not hung.
struct SlowCall {
    std::string where;     // the call and the step, as a crash or a hang names them
    std::int64_t ns = 0;   // how long it took, to the watchdog's tenth of a second
    std::int64_t limitNs = 0;
};

struct Ending {
    bool normal = true;      // the child ended by itself with exit code 0
    bool hung = false;
    bool overBudget = false; // stopped because the plugin's time budget ran out
    std::vector<SlowCall> slow;
    std::string detail;      // for an ending that is not normal: what happened and where
    int caseIndex = -1;      // the case it was in, when it ran cases
};

// The dearest frame a run has seen, whole and per pixel, carried from child to child.
struct FrameCosts {
    std::int64_t longestNs = 0;
    double nsPerPixel = 0;
};

// Runs a unit in a child of its own; `onLine` receives each line it sends. `costs` goes in as
// what the run has seen and comes back with what the child saw too.
// `deadlineNs` (platform::MonotonicNs, 0 for none) ends the child when the plugin's time budget
// runs out.
Ending RunInChild(const CheckOptions& o, const Unit& u, FrameCosts* costs,
                  const std::function<void(const std::string&)>& onLine, std::int64_t deadlineNs = 0);
// How long a call may take before it counts as hung: --hang-after, or ten times --timeout.
std::int64_t HangLimitNs(const CheckOptions& o);
// Runs a unit in this process, sending each line through `send`.
void RunHere(const CheckOptions& o, const Unit& u, const std::function<void(const std::string&)>& send);

}  // namespace check
}  // namespace fxhost
