// What the fxhost verbs share over the host library: the GL context scope, the plugin opened as a
// host opens it, the parameter assignments from --set, the outcome of a run once everything is
// released, and the small parsers of the command line's values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/FFGLHost.h"
#include "host/GLContext.h"
#include "host/Image.h"
#include "platform/Platform.h"
#include "tools/Verbs.h"

namespace fxhost {


std::string Num(float v);
// Text that came from the plugin (names, labels, display values) as it may appear in a line:
// control bytes, C1 controls, backslashes and bytes that are no UTF-8 as \xNN or \\, valid
// UTF-8 kept. Every verb prints plugin text through it (tools/check/Text.cpp).
std::string Safe(const std::string& s);
// A whole line for the terminal: control bytes and bytes that are no UTF-8 as \xNN, the rest
// kept (a last guard; plugin text is made Safe where it enters a line).
std::string TerminalSafe(const std::string& s);
// Valid UTF-8 with no control character: text a host can show as it is.
bool CleanText(const std::string& s);
// Moves the host's new violations into `sink`, each prefixed with where they happened.
void Collect(FFGLHost& host, std::vector<std::string>& sink, const std::string& where);
void PrintViolations(const std::vector<std::string>& violations, std::ostream& err);
// The outcome of a render or bench run once everything is released: a failure first, then any
// GL state the plugin broke.
Outcome Conclude(bool ok, const std::string& error, const std::vector<std::string>& violations, std::ostream& err);
double BarPhase(double seconds, float bpm);
// The largest picture side the current context takes, as texture and as viewport.
int DriverMaxSide();
double MsSince(std::int64_t startNs);
// A PNG written under a temporary name and renamed, so a file on disk is always whole.
bool SavePngWhole(const std::filesystem::path& path, const Image& image, std::string* error);
// The pieces between separators, empty ones included: "a,,b" -> "a", "", "b".
std::vector<std::string> Split(const std::string& text, char separator);

// Uses the caller's current context, or owns one for the session.
class ContextScope {
public:
    bool Ensure(std::string* error) {
        if (platform::CurrentGLContext()) return true;
        own_ = std::make_unique<GLContext>();
        return own_->Create(error);
    }

private:
    std::unique_ptr<GLContext> own_;
};

// The plugin loaded, its info checked, the library initialised and its parameters read.
struct LoadedPlugin {
    FFGLHost host;
    PluginInfo info;
    std::vector<ParamInfo> params;
    bool initialised = false;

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
        initialised = true;
        return host.QueryParameters(&params, nullptr, error);
    }
    void Close() {
        if (initialised) host.Deinitialise();
        initialised = false;
    }
    // Number of input textures the host hands the plugin each frame.
    int Inputs() {
        const FFUInt32 minimum = host.PluginCaps(ffgl::FF_CAP_MINIMUM_INPUT_FRAMES);
        if (minimum != ffgl::FF_FAIL && minimum > 0 && minimum <= 8) return static_cast<int>(minimum);
        return info.type == ffgl::FF_SOURCE ? 0 : info.type == ffgl::FF_MIXER ? 2 : 1;
    }
};


// The effect's parameter settings from --set: constants once, ramps every frame.
class Settings {
public:
    // Checks every assignment against the plugin's table; false with the offending one in *error.
    bool Resolve(const std::vector<Assignment>& sets, const std::vector<ParamInfo>& params, std::string* error) {
        items_.clear();
        for (const Assignment& a : sets) {
            Item item{a, nullptr, Kind::Constant, 0.0f, 0.0f, {}, {}, 0};
            float from = 0, to = 0;
            const ParamInfo* p = FFGLHost::FindParameter(params, a.name);
            std::string first, second;
            int at = 0;
            if (p && ParseSwitch(a.value, &first, &second, &at)) {
                item = Item{a, p, Kind::Switch, 0.0f, 0.0f, first, second, at};
            } else if (p && !p->IsText() && !p->IsOption() && ParseRamp(a.value, &from, &to)) {
                const float lo = std::min(p->min, p->max), hi = std::max(p->min, p->max);
                if (from < lo || from > hi || to < lo || to > hi) {
                    *error = "--set " + a.name + "=" + a.value + ": " + p->name + " ramps within " + Num(lo) + " to " +
                             Num(hi);
                    return false;
                }
                item = Item{a, p, Kind::Ramp, from, to, {}, {}, 0};
            } else if (p && p->IsOption() && a.value.find("..") != std::string::npos) {
                *error = "--set " + a.name + "=" + a.value + ": " + p->name +
                         " is an option parameter and cannot ramp (A..B@FRAME switches it at a frame)";
                return false;
            }
            items_.push_back(item);
        }
        return true;
    }
    // Sends every setting for frame `f` of `frames`; ramps move linearly from the first frame to
    // the last, switches send their first value before their frame and the second from it on.
    // False with the host's reason when a value is refused.
    bool Apply(FFGLHost& host, FFInstanceID instance, const std::vector<ParamInfo>& params, int f, int frames,
               std::string* error) {
        for (const Item& i : items_) {
            std::string why;
            if (i.kind == Kind::Ramp) {
                const float k =
                    frames > 1 ? std::min(1.0f, static_cast<float>(f) / static_cast<float>(frames - 1)) : 0.0f;
                if (host.SetParameter(instance, i.param->index, i.from + (i.to - i.from) * k)) continue;
                why = "the plugin refused " + i.param->name;
            } else if (i.kind == Kind::Switch) {
                // Both values are checked on the first frame, so a typing mistake costs nothing.
                if (f == 0 && !host.SetParameterFromText(instance, params, i.set.name, i.second, &why)) {
                    *error = "--set " + i.set.name + "=" + i.set.value + ": " + why;
                    return false;
                }
                const bool before = f < i.at;
                if ((f == 0 || f == i.at) &&
                    !host.SetParameterFromText(instance, params, i.set.name, before ? i.first : i.second, &why)) {
                    *error = "--set " + i.set.name + "=" + i.set.value + ": " + why;
                    return false;
                }
                continue;
            } else if (host.SetParameterFromText(instance, params, i.set.name, i.set.value, &why)) {
                continue;
            }
            *error = "--set " + i.set.name + "=" + i.set.value + ": " + why;
            return false;
        }
        return true;
    }

private:
    enum class Kind { Constant, Ramp, Switch };
    struct Item {
        Assignment set;
        const ParamInfo* param;
        Kind kind;
        float from, to;           // a ramp's ends
        std::string first, second;  // a switch's values, the second from frame `at` on
        int at;
    };
    std::vector<Item> items_;
};

}  // namespace fxhost
