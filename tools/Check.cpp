// fxhost check: a conformance run for any FFGL 2.x effect. The checks come in groups (info,
// parameters, lifecycle, frames, hostile, resources); each group runs in a child process of its
// own (fork on Linux, fxhost.exe started again on Windows), so a plugin that crashes or hangs
// costs that group only, and the report names the last call the plugin received. The child sends each result to the parent as soon as
// it is decided, one line each; the parent prints them, counts them and writes the JSON report.
// The parent itself never loads the plugin and never makes a GL context.
#include "tools/VerbSupport.h"

#include <GL/glew.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "host/FrameSource.h"
#include "host/Frames.h"
#include "host/GLState.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fxhost {

namespace {

// =============================================================================================
// Results and their wire format

enum class Verdict { Pass, Fail, Warn };

// A child fills one of these in Group::Report, EncodeResult turns it into a line, and DecodeResult
// rebuilds it in the parent. The console line is made from the group, name, verdict and detail;
// the figures, named measurements such as "mean ms", go into the JSON report only.
struct CheckResult {
    std::string group, name;
    Verdict verdict = Verdict::Pass;
    std::string detail;
    std::vector<std::pair<std::string, double>> figures;
};

// Keeps tabs and line breaks out of a field, since a tab ends a field and a line break ends a
// result. The backslash itself must be doubled too, or a detail that really contains a backslash
// followed by t would come back from Unescape as a tab.
std::string Escape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '\\') o += "\\\\";
        else if (c == '\t') o += "\\t";
        else if (c == '\n') o += "\\n";
        else o += c;
    }
    return o;
}

// The reverse of Escape. A backslash followed by t or n gives the control character; before any
// other character the backslash is dropped and that character kept, which also turns a doubled
// backslash into one. A lone backslash at the very end has nothing after it and is kept as it is.
std::string Unescape(const std::string& s) {
    std::string o;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[++i];
            o += c == 't' ? '\t' : c == 'n' ? '\n' : c;
        } else {
            o += s[i];
        }
    }
    return o;
}

// "R <group> <name> <P|F|W> <detail> <name=value;...>" for a result, "E renderer <text>" for the
// machine the checks ran on; fields are tab-separated.
std::string EncodeResult(const CheckResult& r) {
    std::string figures;
    for (const auto& f : r.figures) {
        // Seventeen significant digits are enough for a double to survive the trip through text
        // unchanged, so the parent works with the same number the child measured. The shorter form
        // in the report is made later by JsonNumber.
        char value[64];
        std::snprintf(value, sizeof value, "%.17g", f.second);
        figures += (figures.empty() ? "" : ";") + Escape(f.first) + "=" + value;
    }
    const char verdict = r.verdict == Verdict::Pass ? 'P' : r.verdict == Verdict::Fail ? 'F' : 'W';
    // The detail and figures fields are written even when empty, so a result line has six fields
    // whatever it carries. DecodeResult depends on that count to tell a result from other lines.
    return "R\t" + Escape(r.group) + "\t" + Escape(r.name) + "\t" + verdict + "\t" + Escape(r.detail) + "\t" +
           figures + "\n";
}

// Fills *r from the fields of one line and answers false, with *r untouched, unless there are
// exactly six fields, the first is "R" and the verdict is a single character. A verdict letter
// other than P or F is read as a warning.
bool DecodeResult(const std::vector<std::string>& f, CheckResult* r) {
    if (f.size() != 6 || f[0] != "R" || f[3].size() != 1) return false;
    r->group = Unescape(f[1]);
    r->name = Unescape(f[2]);
    r->verdict = f[3] == "P" ? Verdict::Pass : f[3] == "F" ? Verdict::Fail : Verdict::Warn;
    r->detail = Unescape(f[4]);
    // The figures field is cut at each semicolon and each item at its first equals sign. For "mean
    // ms=4.5;median ms=4" the first item ends at the semicolon and gives the name "mean ms" and
    // the value 4.5. An item without an equals sign is skipped.
    r->figures.clear();
    std::size_t start = 0;
    while (start < f[5].size()) {
        std::size_t end = f[5].find(';', start);
        if (end == std::string::npos) end = f[5].size();
        const std::string item = f[5].substr(start, end - start);
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos) r->figures.emplace_back(Unescape(item.substr(0, eq)), std::atof(item.c_str() + eq + 1));
        start = end + 1;
    }
    return true;
}

// =============================================================================================
// What the child was doing: the last call and the step, in memory the parent can read after
// the child has died.

struct Trace {
    // Both texts have a fixed size and live inside the struct, because a std::string would keep
    // its characters in the child's own heap, where the parent could not read them. An empty text
    // means nothing has been noted yet; the parent zeroes the struct before the child starts.
    char call[96];
    char step[160];
};
// Set only in a child process: to the shared mapping after the fork on Linux, or to the inherited
// file mapping on Windows when a trace handle was passed. While it is null, NoteCall and NoteStep
// do nothing.
Trace* gTrace = nullptr;

// Copies at most size - 1 characters and then sets the last byte, because strncpy writes no
// terminator when the text fills the field. Longer text is cut: a step keeps its first 159
// characters and a call name its first 95.
void CopyInto(char* field, std::size_t size, const char* text) {
    std::strncpy(field, text, size - 1);
    field[size - 1] = '\0';
}

// Harness::Open hands this to the host as its call observer. The name stays in the trace until the
// next one replaces it, so after a crash the trace still tells which call was noted last.
void NoteCall(const char* name) {
    if (gTrace) CopyInto(gTrace->call, sizeof gTrace->call, name);
}

// Steps say what the group was trying to do, in words that fit after "while" in DescribeEnd, for
// example "resizing" or "frame 7". Set the step before the risky work starts, otherwise a crash is
// reported under the previous step.
void NoteStep(const std::string& step) {
    if (gTrace) CopyInto(gTrace->step, sizeof gTrace->step, step.c_str());
}

// =============================================================================================
// One group's results as they are decided

class Group {
public:
    // The send function decides where lines go: a pipe write in the Linux child, the flushed
    // standard output in the Windows one. Group stores no results itself, so whatever was reported
    // before a crash has already been handed on.
    Group(std::string name, std::function<void(const std::string&)> send) : name_(std::move(name)), send_(std::move(send)) {}
    const std::string& Name() const { return name_; }

    void Report(const std::string& check, Verdict verdict, const std::string& detail,
                std::vector<std::pair<std::string, double>> figures = {}) {
        CheckResult r{name_, check, verdict, detail, std::move(figures)};
        send_(EncodeResult(r));
    }
    void Pass(const std::string& check, const std::string& detail = "",
              std::vector<std::pair<std::string, double>> figures = {}) {
        Report(check, Verdict::Pass, detail, std::move(figures));
    }
    void Fail(const std::string& check, const std::string& detail) { Report(check, Verdict::Fail, detail); }
    // Passes when nothing was found; otherwise the first few distinct findings, each with how
    // often it was seen, and how many others there were.
    void Judge(const std::string& check, const std::vector<std::string>& found, Verdict onFinding = Verdict::Fail) {
        // An empty list is a pass, so callers collect findings in a vector and hand it over once,
        // and the check appears in the report either way.
        if (found.empty()) {
            Pass(check);
            return;
        }
        // Equal texts are merged in the order they were first seen. Findings A, B, A give "A (2
        // times); B". With five distinct texts the first three are written out, followed by "and 2
        // other findings"; that number counts distinct texts, not how often they occurred.
        std::vector<std::pair<std::string, int>> distinct;
        for (const std::string& f : found) {
            auto same = std::find_if(distinct.begin(), distinct.end(), [&](const auto& d) { return d.first == f; });
            if (same == distinct.end()) distinct.emplace_back(f, 1);
            else ++same->second;
        }
        std::string detail;
        const std::size_t shown = std::min<std::size_t>(distinct.size(), 3);
        for (std::size_t i = 0; i < shown; ++i) {
            detail += (i ? "; " : "") + distinct[i].first;
            if (distinct[i].second > 1) detail += " (" + std::to_string(distinct[i].second) + " times)";
        }
        if (distinct.size() > shown) detail += "; and " + std::to_string(distinct.size() - shown) + " other findings";
        Report(check, onFinding, detail);
    }
    // Sends the renderer's name as a line of three fields, which DecodeResult refuses because of
    // its length and the parent's onLine then recognises by its "E". It is not a check and changes
    // no count.
    void Environment(const std::string& renderer) { send_("E\trenderer\t" + Escape(renderer) + "\n"); }

private:
    std::string name_;
    std::function<void(const std::string&)> send_;
};

// =============================================================================================
// The host side of a group: the plugin loaded and initialised, a GL context, the performer as
// input and the output target, with frames rendered the way a host renders them.

// How one frame is handed to the plugin.
struct Shot {
    int pictureWidth = 0, pictureHeight = 0;
    int hardwareWidth = 0, hardwareHeight = 0;  // 0: the picture's size
    int targetWidth = 0, targetHeight = 0;      // 0: the viewport's size
    // Position and size in GL terms, with y counted from the bottom. It is used for glViewport,
    // and its width and height become the target's size when no target size is given.
    FFGLViewportStruct viewport{0, 0, 0, 0};
    bool still = false;    // the first picture every frame
    bool noInput = false;  // no input texture at all
    const float* clear = nullptr;  // the whole target cleared to this colour first
};

// The ordinary case: picture, viewport and target all have the same size, and the viewport starts
// at the origin. The other checks start from this and change only the fields they are about.
Shot PlainShot(int width, int height) {
    Shot s;
    s.pictureWidth = width;
    s.pictureHeight = height;
    s.viewport = {0, 0, static_cast<FFUInt32>(width), static_cast<FFUInt32>(height)};
    return s;
}

// Owns what a group needs in order to act as a host, and is opened once per group. Members are
// destroyed in reverse order, so host, declared first, outlives the GL objects and the picture
// sources.
class Harness {
public:
    FFGLHost host;
    PluginInfo info;
    std::vector<ParamInfo> params;
    bool wantsTime = false;
    int inputs = 1;

    ~Harness() { Close(); }

    // Loads, reads the info record, initialises, makes a GL context and reads the parameter table.
    bool Open(const std::string& path, std::string* error) {
        // The observer is installed before Load, so that calls the host makes while loading can
        // already be noted for the parent.
        host.SetCallObserver(&NoteCall);
        NoteStep("loading the plugin");
        if (!host.Load(path, error)) return false;
        if (!host.GetInfo(&info)) {
            *error = "no info record (FF_GET_INFO)";
            return false;
        }
        if (!host.Initialise()) {
            *error = "FF_INITIALISE_V2 failed";
            return false;
        }
        // Set as soon as the plugin is initialised and before the steps that can still fail. If
        // the GL context or the parameter table cannot be had, the destructor's Close then still
        // sends the matching de-initialise call.
        initialised_ = true;
        if (!gl_.Create(error)) {
            *error = "no GL context: " + *error;
            return false;
        }
        if (!host.QueryParameters(&params, nullptr, error)) return false;
        wantsTime = host.PluginCaps(ffgl::FF_CAP_SET_TIME) == ffgl::FF_TRUE;
        const FFUInt32 minimum = host.PluginCaps(ffgl::FF_CAP_MINIMUM_INPUT_FRAMES);
        // Only answers from 1 to 8 are used as the number of input textures; a failure code, zero
        // or anything larger falls back to 1. A wild answer therefore cannot make Frame build a
        // huge list of records.
        inputs = minimum != ffgl::FF_FAIL && minimum > 0 && minimum <= 8 ? static_cast<int>(minimum) : 1;
        // Violations noted while opening are dropped here, so the list FramesGroup judges at its
        // end starts with the group's own work.
        host.ClearViolations();
        return true;
    }

    // RunGroupHere calls this after a normal run and the destructor calls it again. The textures
    // and framebuffer are released while their context is current, the plugin is de-initialised
    // while the context still exists, and the context goes last. Clearing initialised_ keeps the
    // second run from sending another de-initialise call.
    void Close() {
        if (gl_.Valid()) {
            gl_.MakeCurrent();
            input_.Release();
            output_.Release();
        }
        if (initialised_) host.Deinitialise();
        initialised_ = false;
        gl_.Destroy();
    }

    GLContext& Context() { return gl_; }

    // An instance for a viewport, with the output bound as a host binds it when instantiating.
    FFInstanceID Instantiate(const FFGLViewportStruct& vp, int targetWidth = 0, int targetHeight = 0) {
        // Creates the output at the requested target size, or at the viewport's size when none is
        // given, and binds it before the plugin is asked for an instance. A plugin that looks at
        // the bound framebuffer or the viewport during FF_INSTANTIATE_GL thus finds what it will
        // draw into.
        std::string error;
        if (output_.Create(targetWidth > 0 ? targetWidth : static_cast<int>(vp.width),
                           targetHeight > 0 ? targetHeight : static_cast<int>(vp.height), &error))
            output_.BindForPlugin();
        glViewport(static_cast<GLint>(vp.x), static_cast<GLint>(vp.y), static_cast<GLsizei>(vp.width),
                   static_cast<GLsizei>(vp.height));
        return host.Instantiate(vp);
    }
    FFInstanceID Instantiate(int width, int height) {
        return Instantiate({0, 0, static_cast<FFUInt32>(width), static_cast<FFUInt32>(height)});
    }

    // One frame: time, beat, the picture uploaded, the output bound and the process call. False
    // with *why when the host could not prepare it or the plugin failed the call.
    bool Frame(FFInstanceID instance, const Shot& s, int index, double seconds, Image* result, std::string* why) {
        // Stays empty for a shot without input, so the plugin is then called with no textures at
        // all. Otherwise every input it asked for gets the same record, because there is one
        // picture per frame.
        std::vector<FFGLTextureStruct*> records;
        if (!s.noInput) {
            Image picture;
            if (!Picture(s.pictureWidth, s.pictureHeight, s.still ? 0 : index, &picture, why)) return false;
            if (!input_.Upload(picture, s.hardwareWidth, s.hardwareHeight, why)) return false;
            records.assign(static_cast<std::size_t>(inputs), input_.Record());
        }
        const int tw = s.targetWidth > 0 ? s.targetWidth : static_cast<int>(s.viewport.width);
        const int th = s.targetHeight > 0 ? s.targetHeight : static_cast<int>(s.viewport.height);
        // The output is made and bound before the clear and the viewport call, because glClear
        // acts on the bound framebuffer. The clear covers the whole target, not just the viewport,
        // and the clear colour goes back to GL's default of zero so the plugin does not inherit
        // the test's colour.
        if (!output_.Create(tw, th, why)) return false;
        output_.BindForPlugin();
        if (s.clear) {
            glClearColor(s.clear[0], s.clear[1], s.clear[2], s.clear[3]);
            glClear(GL_COLOR_BUFFER_BIT);
            glClearColor(0, 0, 0, 0);
        }
        glViewport(static_cast<GLint>(s.viewport.x), static_cast<GLint>(s.viewport.y),
                   static_cast<GLsizei>(s.viewport.width), static_cast<GLsizei>(s.viewport.height));
        // Only plugins that declared the set-time capability are sent the time. The beat goes to
        // all of them, at 120 beats per minute, and is worked out from zero when the time is NaN
        // or infinite, so such a value reaches the plugin through SetTime alone.
        if (wantsTime) host.SetTime(instance, seconds);
        host.SetBeatInfo(instance, 120.0f, static_cast<float>(BarPhase(std::isfinite(seconds) ? seconds : 0.0, 120.0f)));
        NoteStep("frame " + std::to_string(index));
        if (!host.ProcessOpenGL(instance, records, output_.Framebuffer())) {
            *why = "frame " + std::to_string(index) + ": the plugin answered FF_FAIL to FF_PROCESS_OPENGL";
            return false;
        }
        // Reading back happens only when the caller wants the picture. Checks that care just about
        // whether the call succeeds pass null and save that cost.
        if (result) *result = output_.Read();
        return true;
    }

    // `count` frames from `first`, at 30 frames a second; the last one read back into *last.
    bool Frames(FFInstanceID instance, const Shot& s, int first, int count, Image* last, std::string* why) {
        // Stops at the first frame that fails and leaves its reason in *why. With first 4 and
        // count 2, frames 4 and 5 are rendered at 4/30 s and 5/30 s, and only frame 5 is read
        // back, since 5 + 1 equals 4 + 2.
        for (int f = first; f < first + count; ++f)
            if (!Frame(instance, s, f, f / 30.0, f + 1 == first + count ? last : nullptr, why)) return false;
        return true;
    }

    bool Deinstantiate(FFInstanceID instance) {
        // Binds the harness's output first, so that the plugin's clean-up runs with a host
        // framebuffer bound, as it was during its frames.
        output_.BindForPlugin();
        return host.Deinstantiate(instance);
    }

    OutputTarget& Output() { return output_; }

private:
    bool Picture(int width, int height, int index, Image* picture, std::string* why) {
        // One source is kept for each picture size, so changing size and back does not open it
        // again. If opening fails the entry stays null and the next frame tries again; the caller
        // gets false either way.
        auto& source = sources_[{width, height}];
        if (!source) source = FrameSource::Open("performer", width, height, why);
        return source && source->Frame(index, index / 30.0, picture, why);
    }

    GLContext gl_;
    bool initialised_ = false;
    InputTexture input_;
    OutputTarget output_;
    std::map<std::pair<int, int>, std::unique_ptr<FrameSource>> sources_;
};

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string Hex(FFUInt32 v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// Reads the characters as unsigned, so bytes above 0x7E, such as those of UTF-8 letters, count as
// unprintable instead of turning negative. An empty text passes, which is why InfoGroup tests the
// length or emptiness separately.
bool Printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// The type codes form several ranges with gaps between them, so a single upper limit would accept
// codes that fall into a gap. A new type has to be added here or the "known types" check will
// report it.
bool IsKnownType(FFUInt32 t) {
    return t <= ffgl::FF_TYPE_YPOS || (t >= ffgl::FF_TYPE_STANDARD && t <= ffgl::FF_TYPE_FILE) ||
           t == ffgl::FF_TYPE_TEXT || (t >= ffgl::FF_TYPE_HUE && t <= ffgl::FF_TYPE_ALPHA);
}

// Parameters a host sets with a float.
bool TakesFloat(const ParamInfo& p) { return !p.IsText() && p.type != ffgl::FF_TYPE_BUFFER; }

std::string ParamLabel(const ParamInfo& p) { return "parameter " + std::to_string(p.index) + " (" + p.name + ")"; }

// Mean and largest difference of two pictures over every channel, in 1/255 steps.
void Difference(const Image& a, const Image& b, double* mean, int* worst) {
    *mean = 0;
    *worst = 0;
    // Pictures that cannot be compared, because their sizes differ or there are no pixels, get the
    // largest possible difference. A frame that was never rendered can then not pass for a match
    // in the recovery check.
    if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) {
        *mean = 255;
        *worst = 255;
        return;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        const int d = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        sum += d;
        *worst = std::max(*worst, d);
    }
    *mean = sum / static_cast<double>(a.rgba.size());
}

// =============================================================================================
// info

void InfoGroup(const CheckOptions&, Group& g, Harness& h) {
    // Reaching this line means Harness::Open succeeded, so the entry point was found and answered.
    // When it does not, RunGroupHere reports a failure under this same name for the info group.
    g.Pass("entry point");
    std::vector<std::string> found;
    if (h.info.type > ffgl::FF_MIXER) found.push_back("plugin type " + std::to_string(h.info.type) + " is unknown");
    if (h.info.id.size() != 4 || !Printable(h.info.id))
        found.push_back("the ID " + Quoted(h.info.id) + " is not four printable characters");
    if (h.info.name.empty() || !Printable(h.info.name)) found.push_back("the name " + Quoted(h.info.name) + " is empty or unprintable");
    g.Judge("info record", found);
    if (h.info.type != ffgl::FF_EFFECT)
        g.Report("effect", Verdict::Warn,
                 std::string("the plugin is a ") + PluginTypeName(h.info.type) + "; these checks are made for effects");

    if (h.info.apiMajor != 2)
        g.Fail("API version", "FFGL " + std::to_string(h.info.apiMajor) + "." + std::to_string(h.info.apiMinor) +
                                  "; expected 2.x");
    else
        g.Pass("API version", "FFGL 2." + std::to_string(h.info.apiMinor));

    found.clear();
    const FFUInt32 minimum = h.host.PluginCaps(ffgl::FF_CAP_MINIMUM_INPUT_FRAMES);
    const FFUInt32 maximum = h.host.PluginCaps(ffgl::FF_CAP_MAXIMUM_INPUT_FRAMES);
    const FFUInt32 setTime = h.host.PluginCaps(ffgl::FF_CAP_SET_TIME);
    const FFUInt32 unknown = h.host.PluginCaps(999);
    if (h.info.type == ffgl::FF_EFFECT && minimum != 1)
        found.push_back("an effect should need 1 input, the plugin says " + Hex(minimum));
    // The maximum is compared with the minimum only if the minimum is a real answer; otherwise the
    // failure code, taken as a number, would produce a second and misleading finding.
    if (maximum == ffgl::FF_FAIL || (minimum != ffgl::FF_FAIL && maximum < minimum))
        found.push_back("maximum inputs " + Hex(maximum) + " below the minimum " + Hex(minimum));
    if (setTime != ffgl::FF_TRUE && setTime != ffgl::FF_FALSE)
        found.push_back("set-time capability answered " + Hex(setTime) + ", not true or false");
    if (unknown != ffgl::FF_FALSE) found.push_back("an unknown capability answered " + Hex(unknown) + ", not false");
    g.Judge("capabilities", found);

    found.clear();
    // These codes must be answered with FF_FAIL. Hosts probe plugins this way, and a plugin that
    // answers anything else would seem to support a call it does not have.
    for (FFUInt32 code : {FFUInt32(ffgl::FF_INITIALISE), FFUInt32(ffgl::FF_PROCESS_FRAME), FFUInt32(27), FFUInt32(1000)}) {
        const FFUInt32 r = h.host.Call(code, 0u, nullptr).UIntValue;
        if (r != ffgl::FF_FAIL) found.push_back("function code " + std::to_string(code) + " answered " + Hex(r));
    }
    g.Judge("retired and unknown codes refused", found);

    found.clear();
    // The plugin is already initialised by Open, so this sequence tries a repeated initialise, a
    // de-initialise, and a de-initialise with nothing to undo. It ends by initialising again,
    // which the parameter count below and the de-initialise call in Harness::Close both rely on.
    if (!h.host.Initialise()) found.push_back("a second FF_INITIALISE_V2 failed");
    if (!h.host.Deinitialise()) found.push_back("FF_DEINITIALISE failed");
    if (!h.host.Deinitialise()) found.push_back("FF_DEINITIALISE with nothing initialised failed");
    if (!h.host.Initialise()) found.push_back("FF_INITIALISE_V2 after FF_DEINITIALISE failed");
    if (h.host.NumParameters() != static_cast<int>(h.params.size()))
        found.push_back("the parameter count changed after initialising again");
    g.Judge("initialise and de-initialise", found);
}

// =============================================================================================
// parameters

void ParametersGroup(const CheckOptions& o, Group& g, Harness& h) {
    const std::vector<ParamInfo>& ps = h.params;
    g.Pass("count", std::to_string(ps.size()) + " parameters");

    std::vector<std::string> found;
    // Remembers the index of the first parameter with each name, so a third parameter of the same
    // name is also reported against the first one. Parameters without a name get their own finding
    // and are not stored.
    std::map<std::string, FFUInt32> seen;
    for (const ParamInfo& p : ps) {
        if (p.name.empty()) found.push_back("parameter " + std::to_string(p.index) + " has no name");
        else if (seen.count(p.name))
            found.push_back(Quoted(p.name) + " names parameters " + std::to_string(seen[p.name]) + " and " +
                            std::to_string(p.index));
        else seen[p.name] = p.index;
    }
    g.Judge("unique names", found);

    found.clear();
    for (const ParamInfo& p : ps)
        if (!IsKnownType(p.type)) found.push_back(ParamLabel(p) + " has type code " + std::to_string(p.type));
    g.Judge("known types", found);

    found.clear();
    for (const ParamInfo& p : ps) {
        if (p.IsText() || p.type == ffgl::FF_TYPE_BUFFER) continue;
        const float v = p.defaultValue;
        // NaN and infinity are caught first, because NaN makes the range comparisons below false
        // and would slip through them.
        if (!std::isfinite(v)) {
            found.push_back(ParamLabel(p) + " has the default " + Num(v));
        } else if (p.IsOption()) {
            // An option's default is a value, not a position in the list, so it must equal one of
            // the element values exactly. With the values 0, 10 and 20 a default of 1 is a
            // finding, although there is an option at position 1.
            if (std::find(p.elementValues.begin(), p.elementValues.end(), v) == p.elementValues.end())
                found.push_back(ParamLabel(p) + " defaults to " + Num(v) + ", which is none of its option values");
        } else if (p.type == ffgl::FF_TYPE_BOOLEAN || p.type == ffgl::FF_TYPE_EVENT) {
            if (v != 0.0f && v != 1.0f) found.push_back(ParamLabel(p) + " is on/off but defaults to " + Num(v));
        } else {
            // The ends are sorted before comparing, so a parameter declared with its minimum above
            // its maximum is judged by the interval it covers: for 1 .. 0 a default of 0.3 is
            // accepted.
            const float lo = std::min(p.min, p.max), hi = std::max(p.min, p.max);
            if (v < lo || v > hi)
                found.push_back(ParamLabel(p) + " defaults to " + Num(v) + ", outside its range " + Num(p.min) + " .. " +
                                Num(p.max));
            else if (p.type == ffgl::FF_TYPE_INTEGER && v != std::round(v))
                found.push_back(ParamLabel(p) + " is an integer but defaults to " + Num(v));
        }
    }
    g.Judge("defaults within ranges", found);

    found.clear();
    for (const ParamInfo& p : ps) {
        if (!p.IsOption()) continue;
        if (p.elementNames.empty()) found.push_back(ParamLabel(p) + " is an option list with no options");
        std::set<std::string> labels;
        // insert reports whether the value was new, so one call both tests and records it. The
        // finite test comes first and keeps NaN out of the set, whose ordering does not work with
        // NaN. Names and values are read at the same position, so both lists must have the same
        // length.
        std::set<float> values;
        for (std::size_t e = 0; e < p.elementNames.size(); ++e) {
            if (p.elementNames[e].empty()) found.push_back(ParamLabel(p) + " option " + std::to_string(e) + " has no label");
            else if (!labels.insert(p.elementNames[e]).second)
                found.push_back(ParamLabel(p) + " has two options labelled " + Quoted(p.elementNames[e]));
            if (!std::isfinite(p.elementValues[e]) || !values.insert(p.elementValues[e]).second)
                found.push_back(ParamLabel(p) + " option " + Quoted(p.elementNames[e]) + " has the value " +
                                Num(p.elementValues[e]) + ", not a value of its own");
        }
    }
    g.Judge("option labels and values", found);

    // The rest needs an instance.
    NoteStep("instantiating");
    FFInstanceID instance = h.Instantiate(o.width, o.height);
    if (!instance) {
        g.Fail("display names and values", "FF_INSTANTIATE_GL failed");
        return;
    }
    found.clear();
    for (const ParamInfo& p : ps) {
        NoteStep("display of " + ParamLabel(p));
        std::string shown;
        if (!p.IsText() && !h.host.ParameterDisplay(instance, p.index, &shown))
            found.push_back(ParamLabel(p) + " has no display value (FF_GET_PARAMETER_DISPLAY)");
        // Answering no display name is accepted, because the call may go unsupported; only a name
        // that is answered and empty is a finding. The display value just above is different:
        // every parameter that is not text must have one.
        if (h.host.ParameterDisplayName(instance, p.index, &shown) && shown.empty())
            found.push_back(ParamLabel(p) + " answers an empty display name");
    }
    g.Judge("display names and values", found);

    found.clear();
    // The first index that does not exist: with 12 parameters, numbered 0 to 11, this is 12. An
    // off-by-one in the plugin's bounds test shows up exactly here.
    const auto past = static_cast<FFUInt32>(ps.size());
    NoteStep("asking about parameter " + std::to_string(past));
    {
        std::string text;
        FFUInt32 type = 0;
        float value = 0;
        if (h.host.ParameterName(past, &text)) found.push_back("FF_GET_PARAMETER_NAME answered a name");
        if (h.host.ParameterType(past, &type)) found.push_back("FF_GET_PARAMETER_TYPE answered " + std::to_string(type));
        if (h.host.ParameterDefault(past, &value)) found.push_back("FF_GET_PARAMETER_DEFAULT answered " + Num(value));
        if (h.host.NumParameterElements(past) >= 0) found.push_back("FF_GET_NUM_PARAMETER_ELEMENTS answered a count");
        if (h.host.SetParameter(instance, past, 0.0f)) found.push_back("FF_SET_PARAMETER succeeded");
        if (h.host.GetParameter(instance, past, &value)) found.push_back("FF_GET_PARAMETER answered " + Num(value));
        if (h.host.ParameterDisplay(instance, past, &text)) found.push_back("FF_GET_PARAMETER_DISPLAY answered " + Quoted(text));
    }
    for (std::string& f : found) f = "parameter " + std::to_string(past) + " (past the end): " + f;
    g.Judge("indices past the end refused", found);

    found.clear();
    for (const ParamInfo& p : ps) {
        // Events and buffers are left out because they have no lasting value that could be
        // expected to read back.
        if (p.type == ffgl::FF_TYPE_BUFFER || p.type == ffgl::FF_TYPE_EVENT) continue;
        NoteStep("setting and reading back " + ParamLabel(p));
        if (p.IsText()) {
            const std::string text = "fxhost check";
            if (!h.host.SetParameterText(instance, p.index, text)) {
                found.push_back(ParamLabel(p) + ": setting the text " + Quoted(text) + " failed");
                continue;
            }
            // The text is fetched with the raw call because the answer is a pointer in the result.
            // It is tested for a failure code before it is used as a string, and the default text
            // is put back afterwards.
            const FFMixed r = h.host.Call(ffgl::FF_GET_PARAMETER, p.index, instance);
            const char* back = IsPointerFailure(r.PointerValue) ? nullptr : static_cast<const char*>(r.PointerValue);
            if (!back || text != back)
                found.push_back(ParamLabel(p) + ": set to " + Quoted(text) + ", reads back " + (back ? Quoted(back) : "nothing"));
            h.host.SetParameterText(instance, p.index, p.defaultText);
            continue;
        }
        float want = 0;
        if (p.IsOption()) {
            if (p.elementValues.empty()) continue;
            // Picks a value other than the default where the list has one, so that a plugin which
            // ignores the call and keeps its default is noticed. With the values 0, 1, 2 and the
            // default 2 it asks for 0; with the default 0 it asks for 2.
            want = p.elementValues.back() != p.defaultValue ? p.elementValues.back() : p.elementValues.front();
        } else if (p.type == ffgl::FF_TYPE_BOOLEAN) {
            want = p.defaultValue != 0.0f ? 0.0f : 1.0f;
        } else {
            // A quarter of the way through the range. For 0 .. 1 this is 0.25; for an integer of 0
            // .. 10 it is 2.5, which rounds to 3. The read-back may be off by one ten-thousandth
            // of the range, but never by less than 0.0001: 0.0001 for 0 .. 1 and 0.1 for 0 ..
            // 1000. The comparison is negated so that a NaN answer counts as wrong.
            want = p.min + (p.max - p.min) * 0.25f;
            if (p.type == ffgl::FF_TYPE_INTEGER) want = std::round(want);
        }
        float back = 0;
        if (!h.host.SetParameter(instance, p.index, want)) {
            found.push_back(ParamLabel(p) + ": setting " + Num(want) + " failed");
        } else if (!h.host.GetParameter(instance, p.index, &back)) {
            found.push_back(ParamLabel(p) + ": FF_GET_PARAMETER failed after setting " + Num(want));
        } else if (!(std::fabs(back - want) <= 1e-4f * std::max(1.0f, std::fabs(p.max - p.min)))) {
            found.push_back(ParamLabel(p) + ": set to " + Num(want) + ", reads back " + Num(back));
        }
        // Puts the default back after each parameter, so that the next one is tested with the
        // others at their usual values.
        h.host.SetParameter(instance, p.index, p.defaultValue);
    }
    g.Judge("set values read back", found);
    h.Deinstantiate(instance);
}

// =============================================================================================
// lifecycle

void LifecycleGroup(const CheckOptions& o, Group& g, Harness& h) {
    const Shot full = PlainShot(o.width, o.height);
    std::string why;

    NoteStep("instantiating");
    FFInstanceID a = h.Instantiate(o.width, o.height);
    if (!a) {
        g.Fail("instantiate and de-instantiate", "FF_INSTANTIATE_GL failed at " + std::to_string(o.width) + "x" +
                                                     std::to_string(o.height));
        return;
    }
    if (!h.Frames(a, full, 0, 2, nullptr, &why)) g.Fail("instantiate and de-instantiate", why);
    else if (!h.Deinstantiate(a)) g.Fail("instantiate and de-instantiate", "FF_DEINSTANTIATE_GL failed");
    else g.Pass("instantiate and de-instantiate");

    NoteStep("re-instantiating");
    // This second instance stays alive for the rest of the group. The resize, two-instance,
    // second-context and odd-record checks all use it, and it is released on the last line.
    a = h.Instantiate(o.width, o.height);
    if (!a) {
        g.Fail("re-instantiate", "FF_INSTANTIATE_GL failed after the first instance was de-instantiated");
        return;
    }
    if (!h.Frames(a, full, 0, 2, nullptr, &why)) g.Fail("re-instantiate", why);
    else g.Pass("re-instantiate");

    NoteStep("resizing");
    {
        // A little over half the size, so that it differs from the full size in both directions
        // for ordinary sizes: 1920x1080 becomes 961x541, and both numbers are odd. A width of 1
        // stays 1.
        const int w2 = std::max(1, o.width / 2 + 1), h2 = std::max(1, o.height / 2 + 1);
        const Shot half = PlainShot(w2, h2);
        std::string problem;
        if (!h.host.Resize(a, {0, 0, static_cast<FFUInt32>(w2), static_cast<FFUInt32>(h2)}))
            problem = "FF_RESIZE to " + std::to_string(w2) + "x" + std::to_string(h2) + " failed";
        else if (!h.Frames(a, half, 2, 2, nullptr, &why))
            problem = "after resizing to " + std::to_string(w2) + "x" + std::to_string(h2) + ": " + why;
        else if (!h.host.Resize(a, full.viewport))
            problem = "FF_RESIZE back to " + std::to_string(o.width) + "x" + std::to_string(o.height) + " failed";
        else if (!h.Frames(a, full, 4, 2, nullptr, &why))
            problem = "after resizing back: " + why;
        // The steps above form a chain in which each runs only if the one before it succeeded, so
        // the report names the first that went wrong: the resize, frames at the new size, the
        // resize back, or frames at the old size.
        if (problem.empty()) g.Pass("resize");
        else g.Fail("resize", problem);
    }

    NoteStep("two instances");
    {
        // Both instances draw alternately at the same size and times, then the second is released
        // and the first must still draw. Instances that share objects or state by accident tend to
        // fail in one of these two places. A repeated handle is reported without releasing it,
        // because that would take the first instance away too.
        FFInstanceID b = h.Instantiate(o.width, o.height);
        std::string problem;
        if (!b) problem = "a second FF_INSTANTIATE_GL failed while the first instance lives";
        else if (b == a) problem = "the second instance has the first one's handle";
        else
            for (int f = 0; f < 3 && problem.empty(); ++f)
                if (!h.Frame(a, full, f, f / 30.0, nullptr, &why) || !h.Frame(b, full, f, f / 30.0, nullptr, &why))
                    problem = why;
        if (b && b != a && !h.Deinstantiate(b) && problem.empty()) problem = "FF_DEINSTANTIATE_GL of the second failed";
        if (problem.empty() && !h.Frames(a, full, 3, 1, nullptr, &why))
            problem = "the first instance after the second was de-instantiated: " + why;
        if (problem.empty()) g.Pass("two instances");
        else g.Fail("two instances", problem);
    }

    NoteStep("an instance on a second context");
    {
        std::string problem;
        // A machine that cannot provide another context gives a warning, not a failure, since that
        // says nothing about the plugin.
        GLContext second;
        if (!second.Create(&why)) {
            g.Report("second context", Verdict::Warn, "this machine gives no second GL context: " + why);
        } else {
            // This context gets its own input and output, and the host is called directly instead
            // of through the harness, because framebuffer objects are not shared between contexts
            // and the harness's output belongs to the first one.
            InputTexture in2;
            OutputTarget out2;
            FFInstanceID c = nullptr;
            {
                Image picture(o.width, o.height);
                // Sets every fourth byte, the alpha, to 255 so that the plugin receives an opaque
                // picture.
                for (std::size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 255;
                if (!in2.Upload(picture, 0, 0, &why) || !out2.Create(o.width, o.height, &why)) problem = why;
            }
            if (problem.empty()) {
                out2.BindForPlugin();
                c = h.host.Instantiate(full.viewport);
                if (!c) problem = "FF_INSTANTIATE_GL failed on a second context";
            }
            if (problem.empty()) {
                out2.BindForPlugin();
                std::vector<FFGLTextureStruct*> records(static_cast<std::size_t>(h.inputs), in2.Record());
                if (!h.host.ProcessOpenGL(c, records, out2.Framebuffer()))
                    problem = "FF_PROCESS_OPENGL failed on the second context";
            }
            // The instance is released while the context it was made in is still current, whether
            // or not its frame succeeded. Then the input and output go, then the context; the
            // first context is made current again before the older instance is used.
            if (c) {
                out2.BindForPlugin();
                if (!h.host.Deinstantiate(c) && problem.empty()) problem = "FF_DEINSTANTIATE_GL failed on the second context";
            }
            in2.Release();
            out2.Release();
            second.Destroy();
            h.Context().MakeCurrent();
            if (problem.empty() && !h.Frames(a, full, 4, 1, nullptr, &why))
                problem = "the first context's instance after the second context: " + why;
            if (problem.empty()) g.Pass("second context");
            else g.Fail("second context", problem);
        }
    }

    NoteStep("calls with NULL records");
    {
        std::vector<std::string> found;
        // A failed instantiate answers with a failure code in the pointer, so the result is tested
        // as a pointer, while the calls below are tested against the numeric FF_FAIL.
        if (!IsPointerFailure(h.host.CallPointer(ffgl::FF_INSTANTIATE_GL, nullptr, nullptr).PointerValue))
            found.push_back("FF_INSTANTIATE_GL with no viewport record gave an instance");
        for (FFUInt32 code : {FFUInt32(ffgl::FF_PROCESS_OPENGL), FFUInt32(ffgl::FF_SET_PARAMETER), FFUInt32(ffgl::FF_SET_TIME)}) {
            const FFUInt32 r = h.host.CallPointer(code, nullptr, a).UIntValue;
            if (r != ffgl::FF_FAIL) found.push_back(std::string(code == ffgl::FF_PROCESS_OPENGL ? "FF_PROCESS_OPENGL"
                                                              : code == ffgl::FF_SET_PARAMETER ? "FF_SET_PARAMETER"
                                                                                               : "FF_SET_TIME") +
                                                   " with a NULL record answered " + Hex(r));
        }
        h.host.CallPointer(ffgl::FF_RESIZE, nullptr, a);  // answered either way; only a crash counts
        g.Judge("NULL records refused", found);
    }

    NoteStep("instance calls without an instance");
    {
        std::vector<std::string> found;
        // The records are well formed, so a refusal can only be due to the missing instance. The
        // texture has size 1x1 and name 0, and is there just so the process record points at
        // something real.
        FFGLTextureStruct texture{1, 1, 1, 1, 0};
        FFGLTextureStruct* list[1] = {&texture};
        ProcessOpenGLStruct process;
        std::memset(&process, 0, sizeof process);
        process.numInputTextures = 1;
        process.inputTextures = list;
        double t = 1.0;
        SetParameterStruct set;
        std::memset(&set, 0, sizeof set);
        set.NewParameterValue = MixedFromFloat(0.5f);
        struct Probe {
            FFUInt32 code;
            const void* record;
            const char* name;
        } probes[] = {{ffgl::FF_PROCESS_OPENGL, &process, "FF_PROCESS_OPENGL"},
                      {ffgl::FF_SET_TIME, &t, "FF_SET_TIME"},
                      {ffgl::FF_SET_PARAMETER, &set, "FF_SET_PARAMETER"},
                      {ffgl::FF_DEINSTANTIATE_GL, nullptr, "FF_DEINSTANTIATE_GL"}};
        for (const Probe& p : probes) {
            const FFUInt32 r = h.host.CallPointer(p.code, p.record, nullptr).UIntValue;
            if (r != ffgl::FF_FAIL) found.push_back(std::string(p.name) + " with no instance answered " + Hex(r));
        }
        g.Judge("calls without an instance refused", found);
    }

    NoteStep("odd process records");
    {
        // Whatever the plugin answers is its business; it must answer.
        FFGLTextureStruct empty{static_cast<FFUInt32>(o.width), static_cast<FFUInt32>(o.height),
                                static_cast<FFUInt32>(o.width), static_cast<FFUInt32>(o.height), 0};
        // The output is bound again before each of these calls, because the previous call may have
        // left something else bound. The first list holds null pointers and the second holds
        // records of the right size with texture name 0.
        h.Output().BindForPlugin();
        h.host.ProcessOpenGL(a, std::vector<FFGLTextureStruct*>(static_cast<std::size_t>(h.inputs), nullptr),
                             h.Output().Framebuffer());
        h.Output().BindForPlugin();
        h.host.ProcessOpenGL(a, std::vector<FFGLTextureStruct*>(static_cast<std::size_t>(h.inputs), &empty),
                             h.Output().Framebuffer());
        NoteStep("a zero-sized viewport");
        FFInstanceID z = h.host.Instantiate({0, 0, 0, 0});
        // Refusing a zero-sized viewport is allowed, and so is accepting it; an instance that was
        // given out must still be released.
        if (z) h.Deinstantiate(z);
        g.Pass("odd records answered");
    }
    h.Deinstantiate(a);
}

// =============================================================================================
// frames

// A colour no test picture contains, cleared around the viewport: it must still be there after.
constexpr float kOutsideColour[4] = {0.0f, 1.0f, 1.0f, 1.0f};

void FramesGroup(const CheckOptions& o, Group& g, Harness& h) {
    std::string why;
    std::vector<std::string> premultiplied;
    // With premultiplied alpha no colour channel can exceed the alpha. Two steps of slack allow
    // for rounding: at alpha 128 a red of 130 is accepted and 131 is counted. A picture adds at
    // most one finding, with its number of bad pixels, and the findings are judged together at the
    // end of the group.
    auto checkAlpha = [&](const Image& image, const std::string& where) {
        int bad = 0;
        for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
            const int a = image.rgba[i + 3];
            if (image.rgba[i] > a + 2 || image.rgba[i + 1] > a + 2 || image.rgba[i + 2] > a + 2) ++bad;
        }
        if (bad) premultiplied.push_back(where + ": " + std::to_string(bad) + " pixels have colour above their alpha");
    };

    // Each case a fresh instance at its own size, rendered like a host renders a clip.
    struct Case {
        std::string name;
        Shot shot;
        int frames;
    };
    // Renders one case from frame 0 and stores each picture in *results if that is given. On
    // failure it leaves the reason, starting with the case's name, in why and answers false. The
    // instance is released in both outcomes, so no case leaves one behind for the next.
    auto run = [&](const Case& c, std::vector<Image>* results) -> bool {
        NoteStep("instantiating for " + c.name);
        FFInstanceID instance = h.Instantiate(c.shot.viewport, c.shot.targetWidth, c.shot.targetHeight);
        if (!instance) {
            why = c.name + ": FF_INSTANTIATE_GL failed";
            return false;
        }
        bool ok = true;
        for (int f = 0; f < c.frames && ok; ++f) {
            Image result;
            ok = h.Frame(instance, c.shot, f, f / 30.0, &result, &why);
            if (!ok) why = c.name + ", " + why;
            else if (results) results->push_back(std::move(result));
        }
        h.Deinstantiate(instance);
        return ok;
    };

    const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    std::vector<Image> main;
    if (run({size, PlainShot(o.width, o.height), o.frames}, &main)) {
        for (std::size_t f = 0; f < main.size(); ++f) checkAlpha(main[f], size + " frame " + std::to_string(f));
        g.Pass("frames at " + size, std::to_string(o.frames) + " frames");
    } else {
        g.Fail("frames at " + size, why);
    }

    {
        std::string problem;
        // A single pixel exposes divisions by size minus one and blur passes that halve down to
        // nothing; 37x23 exposes rounding with sizes that are not a multiple of two or four.
        for (const auto& s : {std::make_pair(1, 1), std::make_pair(37, 23)}) {
            const std::string name = std::to_string(s.first) + "x" + std::to_string(s.second);
            std::vector<Image> results;
            if (!run({name, PlainShot(s.first, s.second), 3}, &results)) {
                problem = why;
                break;
            }
            for (const Image& r : results) checkAlpha(r, name);
        }
        if (problem.empty()) g.Pass("odd sizes 1x1 and 37x23");
        else g.Fail("odd sizes 1x1 and 37x23", problem);
    }

    {
        // Hosts with power-of-two textures hand the picture in a larger texture; the unused part
        // is opaque magenta (kPaddingColour), which must never show.
        Shot padded = PlainShot(o.width, o.height);
        // Asking for one more than the picture's size gives padding even when the size is a power
        // of two already: a width of 256 asks for at least 257 and gets 512.
        padded.hardwareWidth = NextPowerOfTwo(o.width + 1);
        padded.hardwareHeight = NextPowerOfTwo(o.height + 1);
        std::vector<Image> results;
        if (!run({"a padded input texture", padded, 3}, &results)) {
            g.Fail("padding never reaches the output", why);
        } else {
            int seen = 0;
            for (const Image& r : results)
                for (std::size_t i = 0; i < r.rgba.size(); i += 4) {
                    // Looks for magenta in premultiplied form: red and blue close to the alpha,
                    // almost no green, and more than half opaque. At alpha 200 this means red and
                    // blue from 189 to 211 and green up to 11, so slightly blended padding is
                    // found as well.
                    const int a = r.rgba[i + 3];
                    if (a > 128 && std::abs(r.rgba[i] - a) < 12 && r.rgba[i + 1] < 12 && std::abs(r.rgba[i + 2] - a) < 12)
                        ++seen;
                }
            if (seen)
                g.Fail("padding never reaches the output",
                       std::to_string(seen) + " output pixels show the magenta outside the picture in a " +
                           std::to_string(padded.hardwareWidth) + "x" + std::to_string(padded.hardwareHeight) +
                           " texture holding " + size);
            else g.Pass("padding never reaches the output");
        }
    }

    {
        // The viewport sits inside a larger framebuffer; everything around it keeps its colour.
        const int dx = 9, dy = 5;
        Shot offset = PlainShot(o.width, o.height);
        // The target is larger than the viewport by the offset on both sides, so there is a border
        // 9 pixels wide at the left and right and 5 high at the top and bottom. An effect that
        // draws with a viewport at the origin writes into it.
        offset.viewport = {dx, dy, static_cast<FFUInt32>(o.width), static_cast<FFUInt32>(o.height)};
        offset.targetWidth = o.width + 2 * dx;
        offset.targetHeight = o.height + 2 * dy;
        offset.clear = kOutsideColour;
        std::vector<Image> results;
        if (!run({"a viewport at (9, 5)", offset, 3}, &results)) {
            g.Fail("nothing drawn outside the viewport", why);
        } else {
            int outside = 0;
            // Only the last frame needs looking at for the final state of the border; the target
            // is cleared to the test colour again before each frame.
            const Image& r = results.back();
            for (int y = 0; y < r.height; ++y)
                for (int x = 0; x < r.width; ++x) {
                    // Picture rows count from the top but the viewport's y counts from the bottom,
                    // so the row is flipped first. With a viewport 100 high the target is 110
                    // high: row 5 becomes 104 and row 104 becomes 5, both inside, while row 105
                    // becomes 4 and belongs to the border.
                    const int glY = r.height - 1 - y;
                    if (x >= dx && x < dx + o.width && glY >= dy && glY < dy + o.height) continue;
                    const std::uint8_t* p = r.Pixel(x, y);
                    // kOutsideColour as bytes. The components are exactly 0 or 1, so they are
                    // stored without rounding and the comparison can be exact.
                    if (p[0] != 0 || p[1] != 255 || p[2] != 255 || p[3] != 255) ++outside;
                }
            if (outside)
                g.Fail("nothing drawn outside the viewport",
                       std::to_string(outside) + " pixels changed outside a " + size + " viewport at (9, 5) in a " +
                           std::to_string(offset.targetWidth) + "x" + std::to_string(offset.targetHeight) + " framebuffer");
            else g.Pass("nothing drawn outside the viewport");
        }
    }

    {
        Shot none = PlainShot(o.width, o.height);
        none.noInput = true;
        NoteStep("no input texture");
        FFInstanceID instance = h.Instantiate(o.width, o.height);
        if (!instance) {
            g.Fail("no input texture", "FF_INSTANTIATE_GL failed");
        } else {
            // Drawing and refusing are both acceptable without an input, so the check records
            // which one happened and passes. What it really tests is that the call returns.
            const bool drew = h.Frame(instance, none, 0, 0.0, nullptr, &why);
            h.Deinstantiate(instance);
            g.Pass("no input texture", drew ? "drew a frame" : "refused the frame");
        }
    }

    // Covers all frames of this group, since the list was last cleared in Harness::Open. Take it
    // only after the last case, or violations from later cases would be left out.
    std::vector<std::string> state = h.host.Violations();
    h.host.ClearViolations();
    g.Judge("host GL state kept and no GL error", state);
    g.Judge("premultiplied alpha", premultiplied, Verdict::Warn);
}

// =============================================================================================
// hostile values

// A still picture throughout, so an effect with memory (trails, particles) settles on the same
// picture as a fresh instance once normal values return; two seconds at 30 frames a second is
// the longest it may take.
constexpr int kRecoveryFrames = 60;

void HostileGroup(const CheckOptions& o, Group& g, Harness& h) {
    Shot still = PlainShot(o.width, o.height);
    still.still = true;
    std::string why;

    // Renders the instance that saw the hostile values and a fresh one side by side, with the
    // same frames and times, until their pictures agree within a small tolerance.
    auto judgeRecovery = [&](const std::string& check, FFInstanceID a, double startSeconds) {
        NoteStep("a fresh instance for comparison");
        // The reference has never seen a hostile value. Both instances are given the same still
        // picture, index and time, so a difference that remains must come from state the first one
        // kept.
        FFInstanceID b = h.Instantiate(o.width, o.height);
        if (!b) {
            g.Fail(check, "a fresh instance: FF_INSTANTIATE_GL failed");
            return;
        }
        double mean = 0;
        int worst = 0, frames = 0;
        bool ok = true, same = false;
        // The counter goes up after the comparison, so a match on the very first pair reports 1
        // frame to recover. Frames go on from startSeconds in steps of 1/30 s, and the loop ends
        // early as soon as a render fails.
        for (; frames < kRecoveryFrames && ok && !same; ++frames) {
            const double t = startSeconds + frames / 30.0;
            Image recovered, reference;
            ok = h.Frame(a, still, frames, t, &recovered, &why) && h.Frame(b, still, frames, t, &reference, &why);
            // Runs even when a render failed; the empty picture then gives a difference of 255,
            // and the ok test below keeps it from being taken for a match.
            Difference(recovered, reference, &mean, &worst);
            // The tolerance allows rounding; a stuck NaN or infinity shows as black or saturated
            // areas far beyond it.
            same = ok && mean <= 1.0;
        }
        h.Deinstantiate(b);
        const std::vector<std::pair<std::string, double>> figures = {
            {"frames to recover", frames}, {"mean difference", mean}, {"largest difference", worst}};
        if (!ok) {
            g.Fail(check, "after the hostile values, " + why);
        } else if (same) {
            g.Pass(check, "", figures);
        } else {
            char detail[200];
            std::snprintf(detail, sizeof detail,
                          "%d frames after normal values return, the picture still differs from a fresh instance's by "
                          "%.2f on average and %d at most (of 255)",
                          kRecoveryFrames, mean, worst);
            g.Report(check, Verdict::Fail, detail, figures);
        }
    };

    {
        NoteStep("instantiating");
        FFInstanceID a = h.Instantiate(o.width, o.height);
        if (!a) {
            g.Fail("hostile parameter values answered", "FF_INSTANTIATE_GL failed");
            return;
        }
        const float inf = std::numeric_limits<float>::infinity();
        // Every float parameter is set to the same value at once, then two frames are drawn before
        // the next value. NaN and the infinities test arithmetic directly, while the two large
        // finite values can pass a test for finiteness and still overflow when multiplied.
        const float values[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f};
        std::string problem;
        // Two normal frames come first, so a plugin that cannot draw at all is reported as such
        // and not blamed on the values.
        if (!h.Frames(a, still, 0, 2, nullptr, &why)) problem = "before any hostile value, " + why;
        int frame = 2;
        for (float v : values) {
            if (!problem.empty()) break;
            for (const ParamInfo& p : h.params)
                if (TakesFloat(p)) {
                    NoteStep("setting " + ParamLabel(p) + " to " + Num(v));
                    h.host.SetParameter(a, p.index, v);  // refusing is fine
                }
            for (int f = 0; f < 2 && problem.empty(); ++f, ++frame)
                if (!h.Frame(a, still, frame, frame / 30.0, nullptr, &why))
                    problem = "with every number parameter at " + Num(v) + ", " + why;
        }
        // The defaults go back before the recovery check, because the fresh instance it compares
        // with runs on its defaults.
        for (const ParamInfo& p : h.params) {
            if (TakesFloat(p)) h.host.SetParameter(a, p.index, p.defaultValue);
        }
        if (problem.empty()) g.Pass("hostile parameter values answered");
        else g.Fail("hostile parameter values answered", problem);
        // Time carries on where the hostile frames stopped. Two frames before and two for each of
        // the five values make 12, so the comparison starts at 12/30 = 0.4 s. It is skipped if the
        // plugin already failed, since there would be no valid picture to compare.
        if (problem.empty()) judgeRecovery("picture recovers from hostile parameter values", a, frame / 30.0);
        h.Deinstantiate(a);
        // State violations caused by hostile values are not judged in this group, so the list is
        // emptied before the next part.
        h.host.ClearViolations();
    }

    // A plugin without the set-time capability would never see these times, because Frame does not
    // send them. The check is passed with a note instead of being left out, so the report still
    // lists it.
    if (!h.wantsTime) {
        g.Pass("hostile host time answered", "the plugin does not take the host's time");
        return;
    }
    {
        NoteStep("instantiating");
        FFInstanceID a = h.Instantiate(o.width, o.height);
        if (!a) {
            g.Fail("hostile host time answered", "FF_INSTANTIATE_GL failed");
            return;
        }
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The order matters: forward to 2 s, then back to 0.5 s and below zero, then far ahead. A
        // plugin that works with the difference between two frames meets negative, very large and
        // undefined steps in one run.
        const struct {
            double seconds;
            const char* what;
        } times[] = {{1.0, "1 s"}, {2.0, "2 s"}, {0.5, "0.5 s (backwards)"}, {-10.0, "-10 s"},
                     {2.0 + 3 * 3600.0, "3 hours ahead"}, {nan, "NaN"}, {std::numeric_limits<double>::infinity(), "infinity"},
                     {1e300, "1e300 s"}};
        std::string problem;
        int frame = 0;
        for (const auto& t : times) {
            NoteStep(std::string("host time ") + t.what);
            if (!h.Frame(a, still, frame++, t.seconds, nullptr, &why)) {
                problem = std::string("at host time ") + t.what + ", " + why;
                break;
            }
        }
        if (problem.empty()) g.Pass("hostile host time answered");
        else g.Fail("hostile host time answered", problem);
        // Starts the comparison at 3 s, after the infinite and huge times, so the instance also
        // has to cope with the clock returning to an ordinary value.
        if (problem.empty()) judgeRecovery("picture recovers from hostile host time", a, 3.0);
        h.Deinstantiate(a);
        h.host.ClearViolations();
    }
}

// =============================================================================================
// resources

// The GL names alive in the current context, kind by kind. A name counts once it names an
// object (glIs* is true), so names generated and never bound are not objects yet.
using Census = std::map<std::string, std::set<GLuint>>;

// Lists every live name by asking GL about each number, since GL offers no way to enumerate
// objects. It needs the right context current and sees only that context and what is shared with
// it.
Census TakeCensus() {
    struct Kind {
        const char* name;
        GLboolean (*is)(GLuint);
    };
    static const Kind kinds[] = {
        {"texture", [](GLuint n) { return glIsTexture(n); }},
        {"buffer", [](GLuint n) { return glIsBuffer(n); }},
        {"framebuffer", [](GLuint n) { return glIsFramebuffer(n); }},
        {"renderbuffer", [](GLuint n) { return glIsRenderbuffer(n); }},
        {"vertex array", [](GLuint n) { return glIsVertexArray(n); }},
        {"program", [](GLuint n) { return glIsProgram(n); }},
        {"shader", [](GLuint n) { return glIsShader(n); }},
        {"sampler", [](GLuint n) { return glIsSampler(n); }},
        {"query", [](GLuint n) { return glIsQuery(n); }},
        {"program pipeline", [](GLuint n) { return glIsProgramPipeline(n); }},
        {"transform feedback", [](GLuint n) { return glIsTransformFeedback(n); }},
    };
    Census census;
    for (const Kind& k : kinds) {
        // Creates the entry even when nothing of this kind is alive. NewObjects looks kinds up
        // with at(), which throws on a missing key, so every census must hold the same kinds.
        std::set<GLuint>& live = census[k.name];
        // Names are handed out from 1 upwards; a long run of free names means the end.
        GLuint lastLive = 0;
        // Names up to 1023 are all tried; beyond that the search goes on while the last live name
        // is less than 1024 back. If 600 is the last live name, it stops after 1623. The limit of
        // about a million keeps a driver with scattered names from making this endless.
        for (GLuint n = 1; n < (1u << 20) && (n < 1024 || n - lastLive < 1024); ++n)
            if (k.is(n)) {
                live.insert(n);
                lastLive = n;
            }
    }
    // Empties GL's error flags, so an error raised by these questions is not blamed on the
    // plugin's next call.
    while (glGetError() != GL_NO_ERROR) {
    }
    return census;
}

// Reports only names that are in the later census and not in the earlier one; objects that
// disappeared are of no interest. Two new textures 7 and 9 give "2 textures (name 7, 9)", and more
// than five names are cut short with dots.
std::vector<std::string> NewObjects(const Census& before, const Census& after) {
    std::vector<std::string> found;
    for (const auto& kind : after) {
        const std::set<GLuint>& old = before.at(kind.first);
        std::vector<GLuint> added;
        for (GLuint n : kind.second)
            if (!old.count(n)) added.push_back(n);
        if (added.empty()) continue;
        std::string names;
        for (std::size_t i = 0; i < added.size() && i < 5; ++i) names += (i ? ", " : "") + std::to_string(added[i]);
        found.push_back(std::to_string(added.size()) + " " + kind.first + (added.size() > 1 ? "s" : "") + " (name " +
                        names + (added.size() > 5 ? ", ..." : "") + ")");
    }
    return found;
}

void ResourcesGroup(const CheckOptions& o, Group& g, Harness& h) {
    const Shot full = PlainShot(o.width, o.height);
    std::string why;
    // The host's own input and output objects exist before the first census.
    NoteStep("first instantiation");
    h.Output().Create(o.width, o.height, &why);
    h.Output().BindForPlugin();
    // GL commands are queued, so glFinish before the clock starts keeps earlier work out of the
    // measurement, and the one after the call makes sure the plugin's own uploads and compilations
    // are in it.
    glFinish();
    std::int64_t start = platform::MonotonicNs();
    FFInstanceID first = h.Instantiate(o.width, o.height);
    glFinish();
    const double firstMs = MsSince(start);
    if (!first) {
        g.Fail("GL objects released at de-instantiation", "FF_INSTANTIATE_GL failed");
        return;
    }
    // The first instance may leave process-wide caches behind it; the second must leave nothing.
    if (!h.Frames(first, full, 0, 3, nullptr, &why) || !h.Deinstantiate(first)) {
        g.Fail("GL objects released at de-instantiation", "the first instance: " + (why.empty() ? std::string("FF_DEINSTANTIATE_GL failed") : why));
        return;
    }
    glFinish();
    // Taken after the first instance is gone, so what it left behind counts as present from the
    // start and is not held against the second.
    const Census before = TakeCensus();
    NoteStep("second instantiation");
    start = platform::MonotonicNs();
    FFInstanceID second = h.Instantiate(o.width, o.height);
    glFinish();
    const double secondMs = MsSince(start);
    if (!second) {
        g.Fail("GL objects released at de-instantiation", "a second FF_INSTANTIATE_GL failed");
        return;
    }
    bool ok = h.Frames(second, full, 0, 3, nullptr, &why);
    // Three frames are allowed before this census, because many effects create their buffers
    // lazily on the first frames. The next three must add nothing; an object created per frame
    // shows up as a new name in the second census.
    const Census warm = TakeCensus();
    ok = ok && h.Frames(second, full, 3, 3, nullptr, &why);
    const Census steady = TakeCensus();
    if (ok) g.Judge("steady frames create no GL object", NewObjects(warm, steady));
    else g.Fail("steady frames create no GL object", why);

    // Milliseconds per frame, each frame finished before the clock is read. The state checks
    // stay on: they cost little next to a frame, and they put back what a plugin leaves bound,
    // which would otherwise keep a deleted program alive past the census.
    std::vector<double> times;
    for (int f = 0; ok && f < o.frames; ++f) {
        glFinish();
        start = platform::MonotonicNs();
        ok = h.Frame(second, full, 6 + f, (6 + f) / 30.0, nullptr, &why);
        glFinish();
        // The time is stored even for a frame that failed, but then ok is false and the report
        // below gives the failure instead of an average.
        times.push_back(MsSince(start));
    }
    h.Deinstantiate(second);
    glFinish();
    const Census after = TakeCensus();
    // Compared with the census from before the second instantiation, so it covers everything the
    // second instance made, at creation or while drawing. It is judged even if a frame failed.
    std::vector<std::string> leaked = NewObjects(before, after);
    for (std::string& l : leaked) l += " still alive after FF_DEINSTANTIATE_GL";
    g.Judge("GL objects released at de-instantiation", leaked);

    char detail[160];
    std::snprintf(detail, sizeof detail, "first %.1f ms, second %.1f ms", firstMs, secondMs);
    g.Pass("instantiation time", detail, {{"first ms", firstMs}, {"second ms", secondMs}});
    if (!ok || times.empty()) {
        g.Fail("frame time", why);
    } else {
        // Sorting is for the median, the element at position size / 2: of 5 times the third, of 4
        // the third as well, the upper of the two middle ones. A single slow frame moves the mean
        // but hardly the median.
        std::sort(times.begin(), times.end());
        double sum = 0;
        for (double t : times) sum += t;
        const double mean = sum / times.size(), median = times[times.size() / 2];
        std::snprintf(detail, sizeof detail, "%.2f ms per frame at %dx%d (median %.2f, %zu frames)", mean, o.width,
                      o.height, median, times.size());
        g.Pass("frame time", detail, {{"mean ms", mean}, {"median ms", median}});
    }
    h.host.ClearViolations();
}

// =============================================================================================
// Running a group, in a child where the platform allows

using GroupFn = void (*)(const CheckOptions&, Group&, Harness&);

struct GroupEntry {
    const char* name;
    GroupFn run;
};

// The one list of groups. CheckGroups, the child's lookup and the parent's loop all read it, so a
// new group needs only an entry here, and groups run in this order. On Windows the name goes onto
// a command line without quotes, so it must not contain a space.
const GroupEntry kGroups[] = {{"info", InfoGroup},         {"parameters", ParametersGroup}, {"lifecycle", LifecycleGroup},
                              {"frames", FramesGroup},     {"hostile", HostileGroup},       {"resources", ResourcesGroup}};

// Runs one group in this process, sending every line through `send`.
void RunGroupHere(const CheckOptions& o, const GroupEntry& entry, const std::function<void(const std::string&)>& send) {
    // Harness is declared after Group, so it is closed first on an early return. If opening fails,
    // the error becomes one failed result and the function returns normally; the child then ends
    // with a success code and the parent adds nothing of its own.
    Group g(entry.name, send);
    Harness h;
    std::string error;
    if (!h.Open(o.plugin, &error)) {
        g.Fail(std::string(entry.name == std::string("info") ? "entry point" : "plugin opens"), error);
        return;
    }
    g.Environment(reinterpret_cast<const char*>(glGetString(GL_RENDERER) ? glGetString(GL_RENDERER) : (const GLubyte*)""));
    entry.run(o, g, h);
    // Closing has its own step, so a crash while the plugin is de-initialised is not reported
    // under the last frame or check.
    NoteStep("closing");
    h.Close();
}

// Builds the end of a crash or hang message, for example "the last call was FF_RESIZE, while
// resizing". If neither text was ever set, the child ended before it noted anything.
std::string DescribeEnd(const Trace& t) {
    std::string s;
    if (t.call[0]) s += "the last call was " + std::string(t.call);
    if (t.step[0]) s += (s.empty() ? "" : ", ") + std::string("while ") + t.step;
    return s.empty() ? "before the plugin was called" : s;
}

#ifdef _WIN32
std::string ExceptionName(DWORD code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return std::string(hex) + ", an access violation";
        case EXCEPTION_STACK_OVERFLOW: return std::string(hex) + ", a stack overflow";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return std::string(hex) + ", a division by zero";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return std::string(hex) + ", an illegal instruction";
        default: return hex;
    }
}

// Starts this fxhost.exe again for the group, with the trace in an inherited file mapping, and
// reads its lines from a pipe until it ends or the time is up.
std::string RunGroupInChild(const CheckOptions& o, const GroupEntry& entry,
                            const std::function<void(const std::string&)>& onLine) {
    // Marks the mapping and the pipe as inheritable. The child opens the trace through the same
    // handle value, which is passed on its command line, and that works only because an inherited
    // handle keeps its value in the new process.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(Trace), nullptr);
    if (!mapping) return "no shared memory for the child";
    auto* trace = static_cast<Trace*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Trace)));
    if (!trace) {
        CloseHandle(mapping);
        return "no shared memory for the child";
    }
    std::memset(trace, 0, sizeof *trace);
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        UnmapViewOfFile(trace);
        CloseHandle(mapping);
        return "no pipe for the child";
    }
    // The parent's end of the pipe is taken out of the inheritance again, so the child gets only
    // the end it writes to.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[4096];
    const DWORD selfLength = GetModuleFileNameW(nullptr, self, 4096);
    // Windows paths cannot hold a double quote, so quoting each argument is enough.
    std::wstring command = L"\"" + std::wstring(self, selfLength) + L"\" check \"" + platform::Utf8ToWide(o.plugin) +
                           L"\" --size " + std::to_wstring(o.width) + L"x" + std::to_wstring(o.height) + L" --frames " +
                           std::to_wstring(o.frames) + L" --child-group " + platform::Utf8ToWide(entry.name) +
                           L" --child-trace " + std::to_wstring(reinterpret_cast<std::uintptr_t>(mapping));
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child;
    std::memset(&child, 0, sizeof child);
    // The command is passed as a writable buffer because CreateProcessW may change it in place.
    // The TRUE turns handle inheritance on; without it neither the pipe nor the trace would reach
    // the child.
    const BOOL started =
        CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    // The parent must give up its copy of the write end. As long as it were open, the pipe would
    // never report that the writer has gone, and the loop below would end only at the deadline.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        UnmapViewOfFile(trace);
        CloseHandle(mapping);
        return "cannot start fxhost.exe again for the group (Windows error " + std::to_string(GetLastError()) + ")";
    }
    const std::int64_t deadline = platform::MonotonicNs() + static_cast<std::int64_t>(o.timeoutSeconds) * 1000000000;
    std::string pending, ending;
    bool timedOut = false;
    for (;;) {
        DWORD available = 0;
        // Peeking first keeps ReadFile from blocking, which would make the deadline impossible to
        // check while a plugin hangs. With nothing to read, the wait of 20 ms on the process
        // doubles as a pause that ends early when the child exits.
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;  // the child has gone
        if (available == 0) {
            if (platform::MonotonicNs() > deadline) {
                timedOut = true;
                break;
            }
            WaitForSingleObject(child.hProcess, 20);
            continue;
        }
        char buffer[4096];
        DWORD n = 0;
        if (!ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) break;
        pending.append(buffer, n);
        // A read can end in the middle of a line, so the rest stays in pending until its line
        // break arrives. Text without a line break at the end of the run is not passed on.
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            onLine(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    CloseHandle(readEnd);
    if (timedOut) {
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, INFINITE);
        ending = "no answer within " + std::to_string(o.timeoutSeconds) + " s (the plugin hangs); " + DescribeEnd(*trace);
    } else {
        // The child has closed its output but may still be unloading the plugin, so it gets ten
        // seconds to end. Only after it has ended is there a real exit code to read.
        if (WaitForSingleObject(child.hProcess, 10000) != WAIT_OBJECT_0) {
            TerminateProcess(child.hProcess, 1);
            WaitForSingleObject(child.hProcess, INFINITE);
            ending = "the child closed its output but did not end; " + DescribeEnd(*trace);
        }
        DWORD code = 0;
        GetExitCodeProcess(child.hProcess, &code);
        // Windows exception codes of error severity start at 0xC0000000, for instance 0xC0000005
        // for an access violation, and EndOnCrash passes them on as the exit code. Smaller codes
        // other than zero are reported as an early exit.
        if (ending.empty() && code >= 0xC0000000u)
            ending = "the plugin crashed (" + ExceptionName(code) + "); " + DescribeEnd(*trace);
        else if (ending.empty() && code != 0)
            ending = "the process ended with exit code " + std::to_string(code) + "; " + DescribeEnd(*trace);
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    UnmapViewOfFile(trace);
    CloseHandle(mapping);
    return ending;
}

// A crash in the child ends it with the exception's code, without a debugger or a dialog.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* e) {
    TerminateProcess(GetCurrentProcess(), e && e->ExceptionRecord ? e->ExceptionRecord->ExceptionCode : 1);
    return EXCEPTION_EXECUTE_HANDLER;
}
#else
std::string SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV, a bad memory access";
        case SIGBUS: return "SIGBUS, a bad memory access";
        case SIGFPE: return "SIGFPE, an arithmetic fault";
        case SIGILL: return "SIGILL, an illegal instruction";
        case SIGABRT: return "SIGABRT, an abort";
        default: return "signal " + std::to_string(sig);
    }
}

// Forks a child for the group; `onLine` receives each line it sends. The outcome of the child
// itself (a crash, a hang, an early exit) comes back as a detail; empty when it ended normally.
std::string RunGroupInChild(const CheckOptions& o, const GroupEntry& entry,
                            const std::function<void(const std::string&)>& onLine) {
    // Shared and anonymous: the mapping made before the fork is the same memory in both processes,
    // so what the child writes stays readable after its death. A private mapping would give the
    // child its own copy.
    void* shared = mmap(nullptr, sizeof(Trace), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return "no shared memory for the child";
    auto* trace = static_cast<Trace*>(shared);
    std::memset(trace, 0, sizeof *trace);
    int fds[2];
    if (pipe(fds) != 0) {
        munmap(shared, sizeof(Trace));
        return "no pipe for the child";
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        munmap(shared, sizeof(Trace));
        return "cannot start a child process";
    }
    if (pid == 0) {
        close(fds[0]);
        gTrace = trace;
        const int out = fds[1];
        RunGroupHere(o, entry, [out](const std::string& line) {
            // write may take only part of a line, so the rest is sent in further rounds. If it
            // fails, the child leaves with code 3, which the parent reports as an early exit.
            std::size_t done = 0;
            while (done < line.size()) {
                const ssize_t n = write(out, line.data() + done, line.size() - done);
                if (n <= 0) _exit(3);
                done += static_cast<std::size_t>(n);
            }
        });
        close(out);
        // Leaves without running exit handlers or flushing stdio, both of which the child
        // inherited from the parent and which would otherwise act a second time, for example by
        // printing buffered output twice.
        _exit(0);
    }
    // The child holds the other copy of the write end, so after this the parent's read returns end
    // of file once the child has closed it or died.
    close(fds[1]);
    const std::int64_t deadline = platform::MonotonicNs() + static_cast<std::int64_t>(o.timeoutSeconds) * 1000000000;
    std::string pending, ending;
    bool open = true, timedOut = false;
    while (open) {
        const std::int64_t left = (deadline - platform::MonotonicNs()) / 1000000;
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // Waits for at most a second at a time and never past the deadline, then works out the
        // time left again. An interrupted poll counts as nothing ready and is simply repeated.
        const int ready = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            open = false;
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            onLine(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    close(fds[0]);
    int status = 0;
    if (timedOut) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ending = "no answer within " + std::to_string(o.timeoutSeconds) + " s (the plugin hangs); " + DescribeEnd(*trace);
    } else {
        // The pipe closed; give the child a moment to leave before calling it hung.
        for (int i = 0; i < 200; ++i) {
            // Asks without blocking up to 200 times, 50 ms apart, so about ten seconds in all. On
            // the last try the child is killed and waited for, so that it does not remain as a
            // zombie.
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) break;
            if (i == 199) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ending = "the child closed its output but did not end; " + DescribeEnd(*trace);
            }
            usleep(50000);
        }
        if (ending.empty() && WIFSIGNALED(status))
            ending = "the plugin crashed (" + SignalName(WTERMSIG(status)) + "); " + DescribeEnd(*trace);
        else if (ending.empty() && WIFEXITED(status) && WEXITSTATUS(status) != 0)
            ending = "the process ended with exit code " + std::to_string(WEXITSTATUS(status)) + "; " + DescribeEnd(*trace);
    }
    munmap(shared, sizeof(Trace));
    return ending;
}
#endif

// =============================================================================================
// The report

std::string JsonString(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') o += '\\', o += static_cast<char>(c);
        else if (c == '\n') o += "\\n";
        else if (c == '\t') o += "\\t";
        else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else o += static_cast<char>(c);
    }
    return o + "\"";
}

std::string JsonNumber(double v) {
    // JSON has no NaN or infinity, so these become null and the file stays readable. Other values
    // keep six significant digits: 1234.5678 is written as 1234.57.
    if (!std::isfinite(v)) return "null";
    char b[64];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

const char* VerdictWord(Verdict v) { return v == Verdict::Pass ? "pass" : v == Verdict::Fail ? "fail" : "warn"; }

std::string HostPlatform() {
#ifdef _WIN32
    return "windows x86-64";
#elif defined(__linux__)
    return "linux x86-64";
#else
    return "unknown";
#endif
}

}  // namespace

const std::vector<std::string>& CheckGroups() {
    // Built from kGroups on the first call and kept for the life of the process, so the returned
    // reference stays valid.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const GroupEntry& g : kGroups) n.push_back(g.name);
        return n;
    }();
    return names;
}

Outcome RunChecks(const CheckOptions& o, std::ostream& out, std::ostream& err) {
    // The branch a restarted fxhost.exe takes on Windows. It writes encoded lines, not the
    // readable report, and answers Ok even when checks failed, because the parent takes the
    // verdicts from the lines and would report a non-zero exit as a process that ended badly.
    if (!o.childGroup.empty()) {
        // One group for a parent fxhost: the lines go out as they are decided, so a crash
        // loses none of them.
        const GroupEntry* entry = nullptr;
        for (const GroupEntry& g : kGroups)
            if (o.childGroup == g.name) entry = &g;
        if (!entry) {
            err << "fxhost: --child-group " << o.childGroup << ": no such group\n";
            return Outcome::BadArgument;
        }
#ifdef _WIN32
        // Stops Windows from showing an error dialog when the plugin crashes. Such a dialog would
        // keep the child alive until the time limit, and a crash would be reported as a hang.
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        SetUnhandledExceptionFilter(&EndOnCrash);
        if (o.childTrace)
            gTrace = static_cast<Trace*>(MapViewOfFile(reinterpret_cast<HANDLE>(o.childTrace), FILE_MAP_ALL_ACCESS, 0,
                                                       0, sizeof(Trace)));
#endif
        RunGroupHere(o, *entry, [&out](const std::string& line) { out << line << std::flush; });
        return Outcome::Ok;
    }
    // All names are checked before the first group starts, so a misspelt one ends the run at once
    // and not after minutes of checks.
    for (const std::string& name : o.only)
        if (std::find(CheckGroups().begin(), CheckGroups().end(), name) == CheckGroups().end()) {
            err << "fxhost: --only " << name << ": no such group\n";
            return Outcome::BadArgument;
        }
    std::vector<CheckResult> results;
    std::string renderer;
    int passed = 0, failed = 0, warnings = 0;
    // The one place where a result is printed, counted and stored, both for lines from a child and
    // for the parent's own "completes" failure, so the printed summary and the JSON report agree.
    auto add = [&](const CheckResult& r) {
        out << (r.verdict == Verdict::Pass ? "PASS" : r.verdict == Verdict::Fail ? "FAIL" : "WARN") << "  " << r.group
            << ": " << r.name;
        if (!r.detail.empty()) out << ": " << r.detail;
        out << "\n" << std::flush;
        (r.verdict == Verdict::Pass ? passed : r.verdict == Verdict::Fail ? failed : warnings)++;
        results.push_back(r);
    };
    auto onLine = [&](std::string line) {
        // A Windows child writes its lines in text mode.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line that is neither a result nor the renderer is dropped in silence. On Windows the
        // child's standard output is the pipe itself, so text a plugin prints there arrives here
        // too. Each group sends the renderer and the first one that is not empty is kept.
        const std::vector<std::string> f = Split(line, '\t');
        CheckResult r;
        if (DecodeResult(f, &r)) add(r);
        else if (f.size() == 3 && f[0] == "E" && f[1] == "renderer" && renderer.empty()) renderer = Unescape(f[2]);
    };
    for (const GroupEntry& entry : kGroups) {
        // The table decides the order, so "--only" selects groups but does not reorder them, and
        // naming a group twice still runs it once.
        if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), entry.name) == o.only.end()) continue;
        const std::string ending = RunGroupInChild(o, entry, onLine);
        // Added only when the child crashed, hung, could not be started or ended with an error.
        // Results it sent before that have been counted already and remain in the report.
        if (!ending.empty()) add({entry.name, "completes", Verdict::Fail, ending, {}});
    }
    out << passed << " passed, " << failed << " failed, " << warnings << " warnings\n";

    if (!o.json.empty()) {
        std::ostringstream j;
        j << "{\n  \"plugin\": " << JsonString(o.plugin) << ",\n  \"host_platform\": " << JsonString(HostPlatform())
          << ",\n  \"gl_renderer\": " << JsonString(renderer) << ",\n  \"size\": [" << o.width << ", " << o.height
          << "],\n  \"frames\": " << o.frames << ",\n  \"summary\": {\"passed\": " << passed << ", \"failed\": " << failed
          << ", \"warnings\": " << warnings << "},\n  \"checks\": [";
        for (std::size_t i = 0; i < results.size(); ++i) {
            const CheckResult& r = results[i];
            j << (i ? "," : "") << "\n    {\"group\": " << JsonString(r.group) << ", \"name\": " << JsonString(r.name)
              << ", \"outcome\": \"" << VerdictWord(r.verdict) << "\", \"detail\": " << JsonString(r.detail)
              << ", \"figures\": {";
            for (std::size_t k = 0; k < r.figures.size(); ++k)
                j << (k ? ", " : "") << JsonString(r.figures[k].first) << ": " << JsonNumber(r.figures[k].second);
            j << "}}";
        }
        j << "\n  ]\n}\n";
        std::ofstream file(o.json, std::ios::binary);
        file << j.str();
        // Tested after writing, so both a file that could not be opened and a failed write are
        // seen here. The run then counts as failed even if every check passed, because the
        // requested report is missing.
        if (!file) {
            err << "fxhost: cannot write " << o.json << "\n";
            return Outcome::Failed;
        }
    }
    // Warnings do not affect the outcome; a single failed check does.
    return failed ? Outcome::Failed : Outcome::Ok;
}

}  // namespace fxhost
