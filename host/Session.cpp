// The info, render and bench sessions of fxhost.
#include "host/Session.h"

#include <GL/glew.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "host/FrameSource.h"
#include "host/Frames.h"
#include "host/GLContext.h"
#include "host/Video.h"
#include "platform/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;

namespace {

// Uses the caller's current context, or owns one for the session.
class ContextScope {
public:
    // An already current context, such as one an embedding caller made, is borrowed and left
    // alone. Otherwise own_ keeps the new one alive until the scope ends, so GL objects used with
    // it must be released before that.
    bool Ensure(std::string* error) {
        if (platform::CurrentGLContext()) return true;
        own_ = std::make_unique<GLContext>();
        return own_->Create(error);
    }

private:
    std::unique_ptr<GLContext> own_;
};

// "%g" keeps six significant digits and drops trailing zeros, so 0.5f prints as "0.5" and 1.0f as
// "1". DefaultRows turns this text into row values that are parsed again, so a change here reaches
// the sheet as well as the tables.
std::string Num(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
    return b;
}

// Longer text comes back uncut. The size test also keeps the unsigned subtraction from wrapping
// round to a huge count.
std::string Pad(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string DefaultText(const ParamInfo& p) {
    if (p.IsText()) return "\"" + p.defaultText + "\"";
    if (p.IsOption()) {
        // The default is matched to an option by exact float comparison. When no element has that
        // value, control falls through to the plain number at the end.
        for (std::size_t e = 0; e < p.elementValues.size(); ++e)
            if (p.elementValues[e] == p.defaultValue) return p.elementNames[e] + " (" + Num(p.defaultValue) + ")";
    }
    if (p.type == ffgl::FF_TYPE_BOOLEAN || p.type == ffgl::FF_TYPE_EVENT) return p.defaultValue != 0.0f ? "on" : "off";
    return Num(p.defaultValue);
}

std::string RangeText(const ParamInfo& p) {
    if (p.IsText()) return "-";
    if (p.IsOption()) return std::to_string(p.elementNames.size()) + " options";
    if (p.type == ffgl::FF_TYPE_BOOLEAN || p.type == ffgl::FF_TYPE_EVENT) return "off/on";
    return Num(p.min) + " .. " + Num(p.max);
}

// Moves the host's new violations into `sink`, each prefixed with where they happened.
void Collect(FFGLHost& host, std::vector<std::string>& sink, const std::string& where) {
    // Whatever the host recorded since the last call gets this label, so call it straight after
    // the step it names. Clearing the host's list keeps a violation from being reported twice.
    for (const std::string& v : host.Violations()) sink.push_back(where.empty() ? v : where + ": " + v);
    host.ClearViolations();
}

// Declared ahead because Conclude calls it before its definition.
void PrintViolations(const std::vector<std::string>& violations, std::ostream& err);

// The outcome of a render or bench run once everything is released: a failure first, then any
// GL state the plugin broke.
Outcome Conclude(bool ok, const std::string& error, const std::vector<std::string>& violations, std::ostream& err) {
    // A failure hides the violations: only the error is printed and Failed is returned, even when
    // `violations` has entries.
    if (!ok) {
        err << "fxhost: " << error << "\n";
        return Outcome::Failed;
    }
    if (!violations.empty()) {
        PrintViolations(violations, err);
        err << "fxhost: the plugin broke the host's GL state " << violations.size() << " time(s)\n";
        return Outcome::StateViolations;
    }
    return Outcome::Ok;
}

void PrintViolations(const std::vector<std::string>& violations, std::ostream& err) {
    // Caps the listing, since a plugin can break state on every frame. With 25 violations, 20 are
    // printed, followed by "... and 5 more".
    const std::size_t shown = std::min<std::size_t>(violations.size(), 20);
    for (std::size_t i = 0; i < shown; ++i) err << "state violation: " << violations[i] << "\n";
    if (violations.size() > shown) err << "... and " << (violations.size() - shown) << " more\n";
}

// The plugin loaded, its info checked, the library initialised and its parameters read.
struct LoadedPlugin {
    FFGLHost host;
    PluginInfo info;
    std::vector<ParamInfo> params;
    // True from a successful Initialise until Close, so Close knows whether there is anything to
    // undo.
    bool initialised = false;

    // The steps build on each other: load, read the info record, check the API version,
    // initialise, read parameters. A false return can come after Initialise has succeeded, so
    // callers call Close on failure too. On success `params` holds the table read without an
    // instance.
    bool Open(const std::string& path, std::string* error) {
        if (!host.Load(path, error)) return false;
        if (!host.GetInfo(&info)) {
            *error = "the plugin returned no info record (FF_GET_INFO)";
            return false;
        }
        if (info.apiMajor < 2) {
            *error = "the plugin speaks FFGL " + std::to_string(info.apiMajor) + "." + std::to_string(info.apiMinor) +
                     "; this host needs 2.x";
            return false;
        }
        if (!host.Initialise()) {
            *error = "the plugin failed FF_INITIALISE_V2";
            return false;
        }
        // Set before the parameters are read, so a failure there still leads Close to deinitialise
        // the library.
        initialised = true;
        return host.QueryParameters(&params, nullptr, error);
    }
    // Clearing the flag makes a second call do nothing. Instances have to be deinstantiated before
    // this; the sessions do so in their cleanup.
    void Close() {
        if (initialised) host.Deinitialise();
        initialised = false;
    }
    // Number of input textures the host hands the plugin each frame.
    int Inputs() {
        const FFUInt32 minimum = host.PluginCaps(ffgl::FF_CAP_MINIMUM_INPUT_FRAMES);
        // The plugin's own minimum counts when it is 1 to 8. FF_FAIL, 0 or a larger number falls
        // back to the type: none for a source, two for a mixer, one for anything else. An effect
        // that reports 0 therefore still gets one input.
        if (minimum != ffgl::FF_FAIL && minimum > 0 && minimum <= 8) return static_cast<int>(minimum);
        return info.type == ffgl::FF_SOURCE ? 0 : info.type == ffgl::FF_MIXER ? 2 : 1;
    }
};

// Position within a four-beat bar as a fraction from 0. At 120 bpm, 3 seconds are 6 beats; 6
// modulo 4 is 2, which gives 0.5.
double BarPhase(double seconds, float bpm) {
    const double beats = seconds * bpm / 60.0;
    const double bar = std::fmod(beats, 4.0) / 4.0;
    // fmod keeps the sign of its first operand, so negative beats give a negative fraction; adding
    // 1 turns -0.25 into 0.75.
    return bar < 0 ? bar + 1.0 : bar;
}

// The largest picture side the current context takes, as texture and as viewport.
int DriverMaxSide() {
    // Needs a current context. The zeros remain if a query writes nothing, and callers take a
    // result of 0 as "no known limit" and skip their size check.
    GLint maxTexture = 0, maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    return std::min<int>(maxTexture, std::min(maxViewport[0], maxViewport[1]));
}

double MsSince(std::int64_t startNs) { return (platform::MonotonicNs() - startNs) / 1e6; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Small parsers

bool ParseSize(const std::string& text, int* width, int* height) {
    int w = 0, h = 0;
    char tail = 0;
    // The extra %c detects trailing text: "640x360" converts two items, while "640x360p" converts
    // three and is refused. Each side must be 1 to 16384, and the outputs are written only once
    // everything has passed.
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > 16384 || h > 16384)
        return false;
    *width = w;
    *height = h;
    return true;
}

// Splits "from..to" at the first "..". "0.5..1" gives 0.5 and 1, and "1...5" gives 1 and .5. False
// means the text is not a ramp, and the outputs are then untouched; Settings::Resolve treats such
// a value as a constant.
bool ParseRamp(const std::string& value, float* from, float* to) {
    const std::size_t dots = value.find("..");
    if (dots == std::string::npos || dots == 0) return false;
    const std::string a = value.substr(0, dots), b = value.substr(dots + 2);
    char* end = nullptr;
    const float x = std::strtof(a.c_str(), &end);
    if (*end != '\0' || !std::isfinite(x)) return false;
    const float y = std::strtof(b.c_str(), &end);
    // The empty check is needed because strtof on "" stops at the terminator, which would
    // otherwise pass as a valid 0. The start needs no such check, as a ".." at position 0 was
    // refused above.
    if (b.empty() || *end != '\0' || !std::isfinite(y)) return false;
    *from = x;
    *to = y;
    return true;
}

bool ParseAssignment(const std::string& text, Assignment* a) {
    // Only the first '=' splits, so "Title=a=b" gives the value "a=b". An empty value is accepted,
    // an empty name is not.
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    a->name = text.substr(0, eq);
    a->value = text.substr(eq + 1);
    return true;
}

// Smallest power of two that is not below `v`: 640 gives 1024, 1024 stays, and 1 or less gives 1.
// The loop stops at 2^30, because one more shift would overflow int.
int NextPowerOfTwo(int v) {
    int p = 1;
    while (p < v && p < (1 << 30)) p <<= 1;
    return p;
}

std::string FormatParameterTable(const std::vector<ParamInfo>& params) {
    // The starting widths are the lengths of the headings, so a column is at least as wide as its
    // title. The first pass widens them to the longest cell and the second prints, so both must
    // build their cells the same way.
    std::size_t nameW = 4, displayW = 12, typeW = 4, rangeW = 5;
    for (const ParamInfo& p : params) {
        nameW = std::max(nameW, p.name.size());
        displayW = std::max(displayW, p.displayName.size());
        typeW = std::max(typeW, std::string(ParamTypeName(p.type)).size());
        rangeW = std::max(rangeW, RangeText(p).size());
    }
    std::ostringstream o;
    o << "   #  " << Pad("Name", nameW) << "  " << Pad("Display name", displayW) << "  " << Pad("Type", typeW) << "  "
      << Pad("Range", rangeW) << "  Default\n";
    for (const ParamInfo& p : params) {
        char idx[8];
        std::snprintf(idx, sizeof idx, "%4u", p.index);
        o << idx << "  " << Pad(p.name, nameW) << "  " << Pad(p.displayName, displayW) << "  "
          << Pad(ParamTypeName(p.type), typeW) << "  " << Pad(RangeText(p), rangeW) << "  " << DefaultText(p) << "\n";
        // Options get a line of their own below the row, such as "options: Normal=0, Add=1", so
        // long lists don't widen the columns.
        if (!p.elementNames.empty()) {
            std::string list;
            for (std::size_t e = 0; e < p.elementNames.size(); ++e)
                list += (e ? ", " : "") + p.elementNames[e] + "=" + Num(p.elementValues[e]);
            o << std::string(8, ' ') << "options: " << list << "\n";
        }
    }
    return o.str();
}

// ---------------------------------------------------------------------------------------------
// info

Outcome DescribePlugin(const std::string& plugin, std::ostream& out, std::ostream& err) {
    LoadedPlugin p;
    std::string error;
    if (!p.Open(plugin, &error)) {
        err << "fxhost: " << error << "\n";
        // Needed even though Open failed, because the library may already be initialised.
        p.Close();
        return Outcome::Failed;
    }
    ExtendedInfo ext;
    // The extended record is optional: without it the version, description and about lines are
    // left out and the rest still prints.
    const bool hasExt = p.host.GetExtendedInfo(&ext);
    out << p.info.name << "  [" << p.info.id << "]\n";
    out << "  FFGL API " << p.info.apiMajor << "." << p.info.apiMinor << ", " << PluginTypeName(p.info.type);
    if (hasExt) out << ", version " << ext.versionMajor << "." << ext.versionMinor;
    out << "\n";
    const FFUInt32 minIn = p.host.PluginCaps(ffgl::FF_CAP_MINIMUM_INPUT_FRAMES);
    const FFUInt32 maxIn = p.host.PluginCaps(ffgl::FF_CAP_MAXIMUM_INPUT_FRAMES);
    const FFUInt32 setTime = p.host.PluginCaps(ffgl::FF_CAP_SET_TIME);
    out << "  inputs: min " << (minIn == ffgl::FF_FAIL ? std::string("?") : std::to_string(minIn)) << ", max "
        << (maxIn == ffgl::FF_FAIL ? std::string("?") : std::to_string(maxIn))
        << "; wants set-time: " << (setTime == ffgl::FF_TRUE ? "yes" : "no") << "\n";
    if (hasExt) {
        out << "  description: " << (ext.description.empty() ? "(none)" : ext.description) << "\n";
        out << "  about: " << (ext.about.empty() ? "(none)" : ext.about) << "\n";
    }

    // Display names (code 51) need an instance, and an instance needs GL.
    ContextScope gl;
    std::vector<std::string> violations;
    FFInstanceID instance = nullptr;
    // A missing context or a failed instantiation is only a warning here. The table read by Open
    // is then printed in place of the one read through the instance.
    if (gl.Ensure(&error)) {
        // An instance needs some viewport size; no frame is drawn in this session.
        const FFGLViewportStruct vp{0, 0, 640, 360};
        instance = p.host.Instantiate(vp);
        if (instance) {
            // Read into a separate list, so a failed query leaves the table from Open in place.
            std::vector<ParamInfo> named;
            if (p.host.QueryParameters(&named, instance, &error)) p.params = std::move(named);
            p.host.Deinstantiate(instance);
        } else {
            err << "fxhost: warning: instantiation failed; display names not shown\n";
        }
    } else {
        err << "fxhost: warning: no GL context (" << error << "); display names not shown\n";
    }
    out << "\nParameters (" << p.params.size() << "):\n" << FormatParameterTable(p.params);
    // Closed before collecting, so violations recorded during deinitialisation count as well.
    p.Close();
    Collect(p.host, violations, "");
    FFGLHost::TakeLogLines();  // shown as they arrive when echo is on
    if (!violations.empty()) {
        PrintViolations(violations, err);
        err << "fxhost: the plugin broke the host's GL state " << violations.size() << " time(s)\n";
        return Outcome::StateViolations;
    }
    return Outcome::Ok;
}

// ---------------------------------------------------------------------------------------------
// render

namespace {

// The effect's parameter settings from --set: constants once, ramps every frame.
class Settings {
public:
    // Checks every assignment against the plugin's table; false with the offending one in *error.
    bool Resolve(const std::vector<Assignment>& sets, const std::vector<ParamInfo>& params, std::string* error) {
        // Starting from an empty list lets Resolve be called again without keeping old settings.
        items_.clear();
        for (const Assignment& a : sets) {
            // Begins as a constant with no parameter pointer. Constants, and names not found in
            // the table, are stored as they are; Apply hands their text to the host, which accepts
            // or refuses it.
            Item item{a, nullptr, false, 0.0f, 0.0f};
            float from = 0, to = 0;
            const ParamInfo* p = FFGLHost::FindParameter(params, a.name);
            if (p && !p->IsText() && !p->IsOption() && ParseRamp(a.value, &from, &to)) {
                // Sorted, because a parameter may declare its range with min above max.
                const float lo = std::min(p->min, p->max), hi = std::max(p->min, p->max);
                // Checking the two ends is enough: a linear ramp between two values in range stays
                // in range.
                if (from < lo || from > hi || to < lo || to > hi) {
                    *error = "--set " + a.name + "=" + a.value + ": " + p->name + " ramps within " + Num(lo) + " to " +
                             Num(hi);
                    return false;
                }
                // The item keeps a pointer into `params`, so that vector must stay alive and
                // unchanged for as long as Apply is used. RenderClip therefore replaces its table
                // before calling Resolve.
                item = Item{a, p, true, from, to};
            } else if (p && p->IsOption() && a.value.find("..") != std::string::npos) {
                *error = "--set " + a.name + "=" + a.value + ": " + p->name + " is an option parameter and cannot ramp";
                return false;
            }
            items_.push_back(item);
        }
        return true;
    }
    // Sends every setting for frame `f` of `frames`; ramps move linearly from the first frame to
    // the last. False with the host's reason when a value is refused.
    bool Apply(FFGLHost& host, FFInstanceID instance, const std::vector<ParamInfo>& params, int f, int frames,
               std::string* error) {
        // Every item is sent on each call, in the order given, so when a parameter is set twice
        // the later one takes effect last. The first refusal stops the loop.
        for (const Item& i : items_) {
            std::string why;
            if (i.ramp) {
                // The divisor is frames - 1, so the last frame lands exactly on `to`: with 5
                // frames a ramp from 0 to 1 sends 0, 0.25, 0.5, 0.75 and 1. A single frame gets
                // `from`. The cap holds `to` when a video runs past its estimated length.
                const float k =
                    frames > 1 ? std::min(1.0f, static_cast<float>(f) / static_cast<float>(frames - 1)) : 0.0f;
                if (host.SetParameter(instance, i.param->index, i.from + (i.to - i.from) * k)) continue;
                why = "the plugin refused " + i.param->name;
            } else if (host.SetParameterFromText(instance, params, i.set.name, i.set.value, &why)) {
                continue;
            }
            *error = "--set " + i.set.name + "=" + i.set.value + ": " + why;
            return false;
        }
        return true;
    }

private:
    struct Item {
        Assignment set;
        // Set only for ramps and null for constants. It points into the table given to Resolve.
        const ParamInfo* param;
        bool ramp;
        float from, to;
    };
    std::vector<Item> items_;
};

// One updating line on a terminal, at most four times a second.
class Progress {
public:
    Progress(bool on, std::ostream& err) : on_(on), err_(err), start_(platform::MonotonicNs()) {}
    void Update(int done, int total) {
        if (!on_) return;
        const std::int64_t now = platform::MonotonicNs();
        // Short renders stay silent; longer ones update about four times a second.
        if (now - start_ < 1000000000 || (now - last_ < 250000000 && done < total)) return;
        last_ = now;
        const double seconds = (now - start_) / 1e9;
        const double fps = seconds > 0 ? done / seconds : 0.0;
        char line[160];
        if (total > 0 && fps > 0) {
            // Time left at the average speed so far, rounded to whole seconds. With 50 of 200
            // frames done in 10 seconds the speed is 5 fps, and the remaining 150 frames show as
            // "0:30".
            const int left = static_cast<int>(std::max(0, total - done) / fps + 0.5);
            // The carriage return rewrites the same terminal line, and the trailing spaces cover
            // what is left of a longer earlier one.
            std::snprintf(line, sizeof line, "\rframe %d/%d  %.2f fps  %d:%02d left   ", done, total, fps, left / 60,
                          left % 60);
        } else {
            std::snprintf(line, sizeof line, "\rframe %d  %.2f fps   ", done, fps);
        }
        err_ << line << std::flush;
        shown_ = true;
    }
    // Called just before the first frame, so loading and setup don't lower the reported speed.
    void Restart() { start_ = platform::MonotonicNs(); }
    // Ends the line, so whatever follows starts on its own.
    void Done() {
        // The flag makes repeated calls harmless. RenderClip calls Done before its summary, its
        // cleanup calls it again, and so does the destructor.
        if (shown_) err_ << "\n" << std::flush;
        shown_ = false;
    }
    ~Progress() { Done(); }

private:
    bool on_;
    std::ostream& err_;
    std::int64_t start_, last_ = 0;
    bool shown_ = false;
};

// A PNG written under a temporary name and renamed, so a frame file on disk is always whole.
bool SavePngWhole(const fs::path& path, const Image& image, std::string* error) {
    // The temporary file sits in the target's own folder, so the rename stays within one file
    // system. "frame_0007.png" is first written as ".frame_0007.png.partial".
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".partial");
    if (!SavePng(temp.string(), image, error)) return false;
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        // Reusing `ec` drops the reason for the failed rename, which is fine because the message
        // is built from the path alone.
        fs::remove(temp, ec);
        *error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace

// Setup runs from the plugin through context, source, first picture, output target and instance to
// settings and output files; then comes the frame loop, and last the contact strip and the
// summary. Functions that fill `error` themselves are followed by finish(), while other failures
// go through fail() or badArg().
Outcome RenderClip(const RenderOptions& o, std::ostream& out, std::ostream& err, std::vector<std::string>* found) {
    std::vector<std::string> violations;
    LoadedPlugin p;
    // Declared before the textures and the target, so it is destroyed after them and a context
    // owned here outlives them.
    ContextScope gl;
    InputTexture input;
    OutputTarget output;
    VideoWriter video;
    FFInstanceID instance = nullptr;
    std::string error;
    // `ok` stays false until the very last step, so an early finish() counts as a failure without
    // having to say so.
    bool ok = false, badArgument = false;
    Progress progress(o.progress, err);

    // Every way out goes through here, so GL objects and the instance are always released.
    auto finish = [&]() {
        progress.Done();
        if (!ok) video.Abort();
        if (instance) {
            // A failed release becomes the error only if the run was good up to here; otherwise
            // the first error is the one worth reporting.
            if (!p.host.Deinstantiate(instance) && ok) {
                error = "the plugin failed FF_DEINSTANTIATE_GL";
                ok = false;
            }
            instance = nullptr;
        }
        // Collected once after the instance goes and again after Close, so the violations of both
        // shutdown steps are in the list before it is copied and judged.
        Collect(p.host, violations, "shutdown");
        input.Release();
        output.Release();
        p.Close();
        Collect(p.host, violations, "shutdown");
        if (found) *found = violations;
        const Outcome outcome = Conclude(ok, error, violations, err);
        // Only a Failed outcome is turned into BadArgument; the flag leaves the others as they
        // are.
        return badArgument && outcome == Outcome::Failed ? Outcome::BadArgument : outcome;
    };
    // Takes its text by value, because some callers build it from `error` or pass `error` itself,
    // and that is the string being overwritten.
    auto fail = [&](std::string why) {
        error = std::move(why);
        return finish();
    };
    auto badArg = [&](std::string why) {
        badArgument = true;
        return fail(std::move(why));
    };

    // Zero passes and means that no rate was given; it is filled in once the source is open. NaN
    // is not below zero, so the isfinite test is what stops it.
    if (o.fps < 0.0 || !std::isfinite(o.fps)) return badArg("--fps: expected a positive frame rate");
    // outDir can name a video file as well as a folder. This flag picks between the video writer
    // and numbered PNG files for the rest of the run.
    const bool toVideo = VideoKindOf(o.outDir) != VideoKind::None;
    if (!p.Open(o.plugin, &error)) return finish();
    if (!gl.Ensure(&error)) return fail("no GL context: " + error);
    // Has to follow Ensure, since the limits are read from the current context.
    const int maxSide = DriverMaxSide();
    if (maxSide > 0 && (o.width > maxSide || o.height > maxSide))
        return badArg("--size " + std::to_string(o.width) + "x" + std::to_string(o.height) + ": expected sides up to " +
                      std::to_string(maxSide) + " (this driver's maximum)");

    SourceOptions sourceOptions;
    sourceOptions.fps = o.fps;
    // Looping is requested only with an explicit frame count. Without one, the end of the source
    // may be what ends the render.
    sourceOptions.loop = o.frames > 0;
    std::unique_ptr<FrameSource> source =
        FrameSource::Open(o.input, o.width > 0 ? o.width : 640, o.height > 0 ? o.height : 360, &error, sourceOptions);
    if (!source) return finish();
    // A given rate wins, then the source's own, then 30. Frame times, beat positions and the
    // written video all use this one value.
    const double fps = o.fps > 0 ? o.fps : (source->Fps() > 0 ? source->Fps() : 30.0);
    // Without --frames a video plays to its end; its length is then the probe's estimate.
    const int frames = o.frames > 0 ? o.frames : (source->Length() > 0 ? source->Length() : 60);
    // Only a source with a frame rate of its own runs to its end; other sources stop after
    // `frames`.
    const bool untilEnd = o.frames <= 0 && source->Fps() > 0;

    Image picture;
    // Frame 0 is read ahead of the loop because its size decides the output when no size was
    // given. The loop reuses this picture and reads from the source only from frame 1 on.
    if (!source->Frame(0, 0.0, &picture, &error)) return finish();
    const int width = o.width > 0 ? o.width : picture.width;
    const int height = o.height > 0 ? o.height : picture.height;
    // Repeats the earlier limit check for sides that came from the input rather than from the
    // options.
    if (maxSide > 0 && (width > maxSide || height > maxSide))
        return badArg("the input is " + std::to_string(width) + "x" + std::to_string(height) +
                      ": pass --size with sides up to " + std::to_string(maxSide) + " (this driver's maximum)");
    if (!output.Create(width, height, &error)) return finish();

    const bool wantsTime = p.host.PluginCaps(ffgl::FF_CAP_SET_TIME) == ffgl::FF_TRUE;
    const int inputs = p.Inputs();
    const FFGLViewportStruct vp{0, 0, static_cast<FFUInt32>(width), static_cast<FFUInt32>(height)};
    output.BindForPlugin();
    instance = p.host.Instantiate(vp);
    Collect(p.host, violations, "instantiate");
    if (!instance) return fail("the plugin failed FF_INSTANTIATE_GL");
    if (!p.host.SetHostInfo(instance, "fxhost", "1.0")) err << "fxhost: warning: FF_SET_HOSTINFO failed\n";
    {
        // Read again now that an instance exists, which is what display names need. This must come
        // before Resolve, which keeps pointers into p.params.
        std::vector<ParamInfo> named;
        if (p.host.QueryParameters(&named, instance, &error)) p.params = std::move(named);
    }
    Collect(p.host, violations, "setup");
    Settings settings;
    if (!settings.Resolve(o.sets, p.params, &error)) return badArg(error);
    // Every constant value is checked before the first frame, so a typing mistake costs nothing.
    if (!settings.Apply(p.host, instance, p.params, 0, frames, &error)) return badArg(error);

    if (toVideo) {
        const fs::path folder = fs::path(o.outDir).parent_path();
        std::error_code ec;
        // A bare file name has an empty parent path, so no folder is made and `ec` stays clear.
        if (!folder.empty()) fs::create_directories(folder, ec);
        if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
        if (!video.Open(o.outDir, width, height, fps, &error)) return finish();
    } else if (!o.outDir.empty()) {
        std::error_code ec;
        fs::create_directories(o.outDir, ec);
        if (ec) return fail("cannot create " + o.outDir + ": " + ec.message());
    }
    // The strip's frames are known in advance, so only those are kept in memory.
    const int stripCount = std::min(o.contactFrames, frames);
    std::vector<int> stripPicks;
    for (int i = 0; i < stripCount; ++i)
        stripPicks.push_back(
            stripCount == 1 ? 0 : static_cast<int>(std::lround(double(i) * (frames - 1) / (stripCount - 1))));
    std::vector<Image> stripFrames;
    // A strip is made when one was asked for by name, or by default next to frames written to a
    // folder.
    const bool stripWanted = !o.contactStrip.empty() || (!o.outDir.empty() && !toVideo);

    progress.Restart();
    // One slot for each input. All slots get the same texture record, so a mixer sees the same
    // picture on both inputs.
    std::vector<FFGLTextureStruct*> records(static_cast<std::size_t>(inputs), nullptr);
    int rendered = 0;
    // With untilEnd the frame count is only an estimate and doesn't bound the loop; the source
    // ends it.
    for (int f = 0; untilEnd || f < frames; ++f) {
        const double t = f / fps;
        const std::string where = "frame " + std::to_string(f);
        if (f > 0 && !source->Frame(f, t, &picture, &error)) {
            // Running out of pictures is a normal end only when rendering to the end and the
            // source says it has ended. A frame that fails for another reason fails the run.
            if (untilEnd && source->Ended()) break;
            return finish();
        }
        int hw = 0, hh = 0;
        // Chooses the texture size around the picture. A negative side asks for powers of two, so
        // 640x360 sits in 1024x512. Two positive sides are used but raised to at least the
        // picture's size. Anything else passes 0 by 0.
        if (o.padWidth < 0 || o.padHeight < 0) {
            hw = NextPowerOfTwo(picture.width);
            hh = NextPowerOfTwo(picture.height);
        } else if (o.padWidth > 0 && o.padHeight > 0) {
            hw = std::max(o.padWidth, picture.width);
            hh = std::max(o.padHeight, picture.height);
        }
        // A plugin without inputs needs no upload, though its source picture is still read and can
        // end the run.
        if (inputs > 0 && !input.Upload(picture, hw, hh, &error)) return finish();
        for (auto& r : records) r = input.Record();

        if (wantsTime && !p.host.SetTime(instance, t)) return fail(where + ": the plugin failed FF_SET_TIME");
        if (!p.host.SetBeatInfo(instance, o.bpm, static_cast<float>(BarPhase(t, o.bpm))))
            return fail(where + ": the plugin failed FF_SET_BEATINFO");
        // Sent after time and beat and before drawing, so the plugin draws this frame with this
        // frame's ramp values.
        if (!settings.Apply(p.host, instance, p.params, f, frames, &error)) return fail(where + ": " + error);
        // Bound again right before the plugin draws, so the steps since the last frame can't leave
        // another target bound.
        output.BindForPlugin();
        const bool processed = p.host.ProcessOpenGL(instance, records, output.Framebuffer());
        // Collected before the result is tested, so a failing frame's violations carry its number
        // and not the "shutdown" label.
        Collect(p.host, violations, where);
        if (!processed) return fail(where + ": the plugin failed FF_PROCESS_OPENGL");

        const bool keep = stripWanted && std::find(stripPicks.begin(), stripPicks.end(), f) != stripPicks.end();
        const bool sink = o.frameSink && std::find(o.sinkFrames.begin(), o.sinkFrames.end(), f) != o.sinkFrames.end();
        // The picture is read back from the GPU only if a file, the strip or the caller's callback
        // needs it.
        if (!o.outDir.empty() || keep || sink) {
            Image result = output.Read();
            if (toVideo) {
                if (!video.Write(result, &error)) return finish();
            } else if (!o.outDir.empty()) {
                char name[32];
                // Four digits with leading zeros: frame 7 becomes "frame_0007.png". Numbers from
                // 10000 on simply get longer.
                std::snprintf(name, sizeof name, "frame_%04d.png", f);
                if (!SavePngWhole(fs::path(o.outDir) / name, result, &error)) return finish();
            }
            // The callback must run before the strip takes the image, because the move below
            // empties it.
            if (sink) o.frameSink(f, result);
            if (keep) stripFrames.push_back(std::move(result));
        }
        FFGLHost::TakeLogLines();  // shown as they arrive when echo is on
        rendered = f + 1;
        // The total grows with the count when a video turns out longer than estimated, so the line
        // can't show more frames done than there are.
        progress.Update(rendered, std::max(frames, rendered));
    }
    progress.Done();
    // A video that can't be completed fails the run before any summary is printed, and finish()
    // then aborts the writer.
    if (toVideo && !video.Finish(&error)) return finish();
    const std::string stripPath =
        !o.contactStrip.empty()
            ? o.contactStrip
            : (o.outDir.empty() || toVideo ? std::string() : (fs::path(o.outDir) / "contact_strip.png").string());
    // Empty when no strip frames were asked for, and then no strip file is written.
    if (!stripPath.empty() && !stripFrames.empty()) {
        const Image strip = ContactStrip(stripFrames, static_cast<int>(stripFrames.size()), std::min(120, height));
        if (!SavePngWhole(stripPath, strip, &error)) return finish();
    }
    // The GL driver is named: the same clip differs slightly from one driver to the next.
    const GLubyte* renderer = glGetString(GL_RENDERER);
    out << "rendered " << rendered << " frame(s) at " << width << "x" << height << ", " << fps << " fps through "
        << p.info.name << " on " << (renderer ? reinterpret_cast<const char*>(renderer) : "an unnamed GL driver");
    if (!o.outDir.empty()) out << " into " << o.outDir;
    out << "\n";
    // Set last, once all files are written. finish() can still take it back if the plugin fails to
    // release its instance.
    ok = true;
    return finish();
}

// ---------------------------------------------------------------------------------------------
// bench

Outcome RunBench(const BenchOptions& o, BenchResult* result, std::ostream& out, std::ostream& err) {
    LoadedPlugin p;
    ContextScope gl;
    std::vector<InputTexture> inputs;
    OutputTarget output;
    FFInstanceID first = nullptr, second = nullptr;
    std::vector<std::string> violations;
    std::string error;
    bool ok = false, badArgument = false;
    auto finish = [&]() {
        // The frame loop may stop while checks are off, so they go back on here and shutdown is
        // checked either way.
        p.host.SetStateChecks(true);
        if (second) p.host.Deinstantiate(second);
        if (first) p.host.Deinstantiate(first);
        for (InputTexture& t : inputs) t.Release();
        output.Release();
        p.Close();
        Collect(p.host, violations, "shutdown");
        FFGLHost::TakeLogLines();
        const Outcome outcome = Conclude(ok, error, violations, err);
        return badArgument && outcome == Outcome::Failed ? Outcome::BadArgument : outcome;
    };
    auto fail = [&](std::string why) {
        error = std::move(why);
        return finish();
    };
    // At least one timed frame guarantees that the statistics below have a sample to work on.
    if (o.frames <= 0 || o.warmup < 0) return fail("frame counts must be positive");
    if (!p.Open(o.plugin, &error)) return finish();
    if (!gl.Ensure(&error)) return fail("no GL context: " + error);
    const int maxSide = DriverMaxSide();
    if (maxSide > 0 && (o.width > maxSide || o.height > maxSide)) {
        badArgument = true;
        return fail("--size " + std::to_string(o.width) + "x" + std::to_string(o.height) + ": expected sides up to " +
                    std::to_string(maxSide) + " (this driver's maximum)");
    }
    std::unique_ptr<FrameSource> source = FrameSource::Open(o.input, o.width, o.height, &error);
    if (!source) return finish();
    // A short loop of distinct pictures, uploaded once, so the plugin sees motion while the
    // timed loop measures the plugin and not the host's uploads.
    const int loop = source->Length() > 0 ? std::min(source->Length(), 8) : 8;
    inputs.resize(static_cast<std::size_t>(loop));
    // Up to eight pictures, spaced as if at 30 fps; a source that reports no length also gives
    // eight.
    for (int i = 0; i < loop; ++i) {
        Image picture;
        if (!source->Frame(i, i / 30.0, &picture, &error)) return finish();
        if (!inputs[i].Upload(picture, 0, 0, &error)) return finish();
    }
    if (!output.Create(o.width, o.height, &error)) return finish();
    const FFGLViewportStruct vp{0, 0, static_cast<FFUInt32>(o.width), static_cast<FFUInt32>(o.height)};
    const bool wantsTime = p.host.PluginCaps(ffgl::FF_CAP_SET_TIME) == ffgl::FF_TRUE;
    const int inputCount = p.Inputs();

    output.BindForPlugin();
    // Waits until the GL work queued during setup is done, so that it isn't counted as part of the
    // first instantiation. The glFinish after the call makes the plugin's own GL work count in
    // full.
    glFinish();
    std::int64_t start = platform::MonotonicNs();
    first = p.host.Instantiate(vp);
    glFinish();
    result->firstInstantiateMs = MsSince(start);
    if (!first) return fail("the plugin failed FF_INSTANTIATE_GL");
    // The first instance is still alive here, so this measures the cost of adding another one
    // beside it.
    start = platform::MonotonicNs();
    second = p.host.Instantiate(vp);
    glFinish();
    result->secondInstantiateMs = MsSince(start);
    if (!second) return fail("the plugin failed a second FF_INSTANTIATE_GL");
    p.host.Deinstantiate(second);
    // Nulled so that finish() doesn't release the same instance again.
    second = nullptr;
    Collect(p.host, violations, "instantiate");
    // Settings are sent once, before the warm-up. Ramps are not split here as in render; the value
    // text goes to the host as it stands.
    for (const Assignment& a : o.sets)
        if (!p.host.SetParameterFromText(first, p.params, a.name, a.value, &error)) {
            badArgument = true;
            return fail("--set " + a.name + "=" + a.value + ": " + error);
        }

    std::vector<double> times;
    std::vector<FFGLTextureStruct*> records(static_cast<std::size_t>(inputCount), nullptr);
    for (int f = 0; f < o.warmup + o.frames; ++f) {
        // With 10 warm-up and 100 measured frames, f runs from 0 to 109 and timing starts at 10.
        const bool timed = f >= o.warmup;
        // Warm-up frames are checked; timed frames skip the host's state reads.
        p.host.SetStateChecks(!timed);
        // Cycles through the uploaded pictures: with eight of them, frame 9 shows picture 1 again.
        // All inputs share one picture.
        for (auto& r : records) r = inputs[static_cast<std::size_t>(f % loop)].Record();
        const double t = f / 60.0;
        output.BindForPlugin();
        // Drains pending GL work before the clock starts; the glFinish after ProcessOpenGL waits
        // for the plugin's drawing. Without the pair the time would mostly cover queuing commands.
        glFinish();
        start = platform::MonotonicNs();
        if (wantsTime) p.host.SetTime(first, t);
        p.host.SetBeatInfo(first, 120.0f, static_cast<float>(BarPhase(t, 120.0f)));
        const bool processed = p.host.ProcessOpenGL(first, records, output.Framebuffer());
        glFinish();
        const double ms = MsSince(start);
        // The clock has already been read, so gathering violations doesn't add to the frame's
        // time.
        Collect(p.host, violations, "frame " + std::to_string(f));
        if (!processed) return fail("frame " + std::to_string(f) + ": the plugin failed FF_PROCESS_OPENGL");
        if (timed) times.push_back(ms);
    }
    // The median, the 95th percentile and the two extremes are all read by position from the
    // sorted list.
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times) sum += t;
    result->frames = static_cast<int>(times.size());
    result->meanMs = sum / times.size();
    // With an even count this is the upper of the two middle samples: of 10 it takes index 5, the
    // sixth smallest.
    result->medianMs = times[times.size() / 2];
    // Nearest-rank percentile: 10 samples give ceil(9.5) - 1 = 9, the largest. A single sample
    // gives index 0.
    result->p95Ms = times[std::min(times.size() - 1, static_cast<std::size_t>(std::ceil(times.size() * 0.95)) - 1)];
    result->minMs = times.front();
    result->maxMs = times.back();

    char line[256];
    out << p.info.name << " at " << o.width << "x" << o.height << ", " << result->frames << " timed frames after "
        << o.warmup << " warm-up (glFinish each frame)\n";
    // The rate comes from the mean, so 4 ms prints as 250.0 fps; a mean of 0 prints 0 instead of
    // dividing by it.
    std::snprintf(line, sizeof line, "  frame ms: mean %.3f  median %.3f  p95 %.3f  min %.3f  max %.3f  (%.1f fps)\n",
                  result->meanMs, result->medianMs, result->p95Ms, result->minMs, result->maxMs,
                  result->meanMs > 0 ? 1000.0 / result->meanMs : 0.0);
    out << line;
    std::snprintf(line, sizeof line, "  instantiate ms: first %.3f  second %.3f  (second/first %.3f)\n",
                  result->firstInstantiateMs, result->secondInstantiateMs,
                  result->firstInstantiateMs > 0 ? result->secondInstantiateMs / result->firstInstantiateMs : 0.0);
    out << line;
    ok = true;
    return finish();
}

// ---------------------------------------------------------------------------------------------
// sheet

namespace {

// The row labels a parameter offers when none are asked for: every option, or five steps.
std::vector<std::string> DefaultRows(const ParamInfo& p) {
    if (p.IsOption()) return p.elementNames;
    if (p.type == ffgl::FF_TYPE_BOOLEAN || p.type == ffgl::FF_TYPE_EVENT) return {"off", "on"};
    std::vector<std::string> rows;
    // Five even steps with both ends included: a range of 0 to 1 gives "0", "0.25", "0.5", "0.75"
    // and "1".
    for (int i = 0; i < 5; ++i) rows.push_back(Num(p.min + (p.max - p.min) * i / 4.0f));
    return rows;
}

// Checks a row value without an instance: an option label or option value, or a number in range.
bool CheckRowValue(const ParamInfo& p, const std::string& value, std::string* why) {
    char* end = nullptr;
    const float v = std::strtof(value.c_str(), &end);
    // strtof must use up the whole text, so "0.5x" is not a number, and neither is "" or "inf".
    const bool number = !value.empty() && *end == '\0' && std::isfinite(v);
    if (p.IsOption()) {
        // A label matches whatever its case, so "add" finds "Add"; a number matches an option
        // whose value is exactly equal.
        for (std::size_t e = 0; e < p.elementNames.size(); ++e) {
            std::string a = p.elementNames[e], b = value;
            std::transform(a.begin(), a.end(), a.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::transform(b.begin(), b.end(), b.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (a == b || (number && p.elementValues[e] == v)) return true;
        }
        std::string labels;
        for (const std::string& l : p.elementNames) labels += (labels.empty() ? "" : ", ") + l;
        *why = p.name + " has no option \"" + value + "\" (options: " + labels + ")";
        return false;
    }
    if (p.IsText()) return true;
    // Any wording passes for switches at this point. The host judges it when RenderClip applies
    // the setting.
    if (p.type == ffgl::FF_TYPE_BOOLEAN || p.type == ffgl::FF_TYPE_EVENT) return true;
    const float lo = std::min(p.min, p.max), hi = std::max(p.min, p.max);
    if (!number || v < lo || v > hi) {
        *why = p.name + " takes a number from " + Num(lo) + " to " + Num(hi) + ", not \"" + value + "\"";
        return false;
    }
    return true;
}

}  // namespace

// Builds a grid with one row for each parameter value and one column for each moment. Names and
// values are checked first, then RenderClip runs once per row with a callback that keeps the
// chosen frames, and the cells and labels are composed into one PNG. Each row loads the plugin
// afresh.
Outcome RenderSheet(const SheetOptions& s, std::ostream& out, std::ostream& err) {
    const auto bad = [&](const std::string& why) {
        err << "fxhost: " << why << "\n";
        return Outcome::BadArgument;
    };
    if (s.moments <= 0) return bad("--moments: expected a positive whole number");
    // The parameter table first, so a wrong name or value costs no rendering.
    ParamInfo param;
    {
        // Lives in its own block, so this copy of the plugin is gone before RenderClip opens it
        // again.
        LoadedPlugin p;
        std::string error;
        if (!p.Open(s.render.plugin, &error)) {
            p.Close();
            err << "fxhost: " << error << "\n";
            return Outcome::Failed;
        }
        const ParamInfo* found = FFGLHost::FindParameter(p.params, s.parameter);
        // Copied, because `found` points into p.params, which ends with this block.
        if (found) param = *found;
        p.Close();
        if (!found) return bad("--param " + s.parameter + ": no parameter of that name (fxhost info lists them)");
    }
    const std::vector<std::string> rows = s.values.empty() ? DefaultRows(param) : s.values;
    for (const std::string& v : rows) {
        std::string why;
        if (!CheckRowValue(param, v, &why)) return bad("--values " + v + ": " + why);
    }
    int frames = s.render.frames;
    // The source is opened only to learn its length, so a small size will do. The count is then
    // passed on explicitly, which gives all rows the same number of frames.
    if (frames <= 0) {
        std::string error;
        std::unique_ptr<FrameSource> source = FrameSource::Open(s.render.input, 64, 36, &error);
        if (!source) {
            err << "fxhost: " << error << "\n";
            return Outcome::Failed;
        }
        frames = source->Length() > 0 ? source->Length() : 60;
    }
    // No more columns than frames, so no moment appears twice. Four moments of 60 frames are 0,
    // 20, 39 and 59; a single moment is the last frame.
    const int columns = std::min(s.moments, frames);
    std::vector<int> picks;
    for (int i = 0; i < columns; ++i)
        picks.push_back(columns == 1 ? frames - 1
                                     : static_cast<int>(std::lround(double(i) * (frames - 1) / (columns - 1))));

    std::vector<std::vector<Image>> cells(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        RenderOptions o = s.render;
        o.frames = frames;
        // The rows write no files of their own; their frames come back through the callback alone.
        o.outDir.clear();
        o.contactStrip.clear();
        // Added last, so it is applied after any other setting of the same parameter and the row's
        // value is the one that shows.
        o.sets.push_back({param.name, rows[r]});
        o.sinkFrames = picks;
        // Frames arrive in rising order, the same order as `picks`, so a cell's position in its
        // row is its column.
        o.frameSink = [&cells, r](int, const Image& frame) { cells[r].push_back(frame); };
        // Swallows the summary of each row's render; errors still reach `err`.
        std::ostringstream quiet;
        const Outcome outcome = RenderClip(o, quiet, err);
        if (outcome != Outcome::Ok) return outcome;
        // The drawing below indexes every row by column, so a row with too few pictures must stop
        // here.
        if (cells[r].size() != picks.size()) {
            err << "fxhost: row " << rows[r] << " rendered " << cells[r].size() << " of " << picks.size()
                << " moments\n";
            return Outcome::Failed;
        }
    }

    // Labels on the left and across the top, cells on a dark ground so transparency reads as dark.
    const int cellW = cells[0][0].width, cellH = cells[0][0].height;
    const int scale = cellH >= 120 ? 2 : 1, pad = 4 * scale, gap = 2;
    std::vector<std::string> columnLabels;
    for (int f : picks) columnLabels.push_back("frame " + std::to_string(f));
    // The label column fits the widest of the parameter name and the row labels, with padding on
    // both sides.
    int labelW = TextWidth(param.name, scale);
    for (const std::string& l : rows) labelW = std::max(labelW, TextWidth(l, scale));
    labelW += 2 * pad;
    const int headerH = TextHeight(scale) + 2 * pad;
    // Gaps lie only between cells, hence one fewer than the columns: four cells of 160 take 4 *
    // 160 + 3 * 2 = 646 pixels beside the labels.
    const int width = labelW + columns * cellW + (columns - 1) * gap;
    const int height = headerH + static_cast<int>(rows.size()) * cellH + (static_cast<int>(rows.size()) - 1) * gap;
    Image sheet = SolidImage(width, height, 24, 24, 24);
    DrawText(sheet, pad, pad, param.name, scale, 235);
    for (int c = 0; c < columns; ++c)
        DrawText(sheet, labelW + c * (cellW + gap) + pad, pad, columnLabels[c], scale, 170);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int y = headerH + static_cast<int>(r) * (cellH + gap);
        DrawText(sheet, pad, y + pad, rows[r], scale, 235);
        for (int c = 0; c < columns; ++c) {
            const int x = labelW + c * (cellW + gap);
            // The ground must go down before the cell, which is then blended over it.
            Composite(sheet, SolidImage(cellW, cellH, 40, 40, 44), x, y);
            Composite(sheet, cells[r][static_cast<std::size_t>(c)], x, y);
        }
    }
    std::string error;
    if (!SavePngWhole(s.out, sheet, &error)) {
        err << "fxhost: " << error << "\n";
        return Outcome::Failed;
    }
    out << "sheet: " << rows.size() << " rows x " << columns << " columns of " << cellW << "x" << cellH << " into "
        << s.out << "\n";
    return Outcome::Ok;
}

}  // namespace fxhost
