// Typed FFGL calls, record encoding and the per-call GL state check.
#include "host/FFGLHost.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/GLState.h"
#include "platform/Platform.h"

namespace fxhost {

// ---------------------------------------------------------------------------------------------
// Plugin log capture

namespace {
// The log sink is a plain function with no host object behind it, so the captured lines and the
// echo settings are shared by every FFGLHost in the process. This one lock guards all three
// variables below.
std::mutex gLogMutex;
std::vector<std::string> gLogLines;
bool gLogEcho = false;
// Rewrites a line for the echo only; the captured line stays as the plugin sent it. It runs with
// gLogMutex held, so a filter must not call TakeLogLines or SetLogEcho: the mutex is not
// recursive.
std::string (*gLogEchoFilter)(const std::string&) = nullptr;

// The callback that Load hands to the plugin. A null message is kept as an empty line, since a
// std::string cannot be built from null. Lines pile up here until TakeLogLines collects them.
void FFGL_CALL LogSink(const char* message) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLogLines.emplace_back(message ? message : "");
    if (!gLogEcho) return;
    const std::string shown = gLogEchoFilter ? gLogEchoFilter(gLogLines.back()) : gLogLines.back();
    std::fprintf(stderr, "[plugin] %s\n", shown.c_str());
}

// Gives null for a code it does not know; Call then falls back to a name made from the number.
const char* CodeName(FFUInt32 code) {
    switch (code) {
        case ffgl::FF_GET_INFO: return "FF_GET_INFO";
        case ffgl::FF_INITIALISE: return "FF_INITIALISE";
        case ffgl::FF_DEINITIALISE: return "FF_DEINITIALISE";
        case ffgl::FF_GET_NUM_PARAMETERS: return "FF_GET_NUM_PARAMETERS";
        case ffgl::FF_GET_PARAMETER_NAME: return "FF_GET_PARAMETER_NAME";
        case ffgl::FF_GET_PARAMETER_DEFAULT: return "FF_GET_PARAMETER_DEFAULT";
        case ffgl::FF_GET_PARAMETER_DISPLAY: return "FF_GET_PARAMETER_DISPLAY";
        case ffgl::FF_SET_PARAMETER: return "FF_SET_PARAMETER";
        case ffgl::FF_GET_PARAMETER: return "FF_GET_PARAMETER";
        case ffgl::FF_GET_PLUGIN_CAPS: return "FF_GET_PLUGIN_CAPS";
        case ffgl::FF_GET_EXTENDED_INFO: return "FF_GET_EXTENDED_INFO";
        case ffgl::FF_GET_PARAMETER_TYPE: return "FF_GET_PARAMETER_TYPE";
        case ffgl::FF_GET_INPUT_STATUS: return "FF_GET_INPUT_STATUS";
        case ffgl::FF_PROCESS_OPENGL: return "FF_PROCESS_OPENGL";
        case ffgl::FF_INSTANTIATE_GL: return "FF_INSTANTIATE_GL";
        case ffgl::FF_DEINSTANTIATE_GL: return "FF_DEINSTANTIATE_GL";
        case ffgl::FF_SET_TIME: return "FF_SET_TIME";
        case ffgl::FF_CONNECT: return "FF_CONNECT";
        case ffgl::FF_DISCONNECT: return "FF_DISCONNECT";
        case ffgl::FF_RESIZE: return "FF_RESIZE";
        case ffgl::FF_GET_NUM_PARAMETER_ELEMENTS: return "FF_GET_NUM_PARAMETER_ELEMENTS";
        case ffgl::FF_GET_PARAMETER_USAGE: return "FF_GET_PARAMETER_USAGE";
        case ffgl::FF_GET_PLUGIN_SHORT_NAME: return "FF_GET_PLUGIN_SHORT_NAME";
        case ffgl::FF_INITIALISE_V2: return "FF_INITIALISE_V2";
        case ffgl::FF_GET_PARAMETER_ELEMENT_NAME: return "FF_GET_PARAMETER_ELEMENT_NAME";
        case ffgl::FF_GET_PARAMETER_ELEMENT_VALUE: return "FF_GET_PARAMETER_ELEMENT_VALUE";
        case ffgl::FF_SET_PARAMETER_ELEMENT_VALUE: return "FF_SET_PARAMETER_ELEMENT_VALUE";
        case ffgl::FF_SET_BEATINFO: return "FF_SET_BEATINFO";
        case ffgl::FF_SET_HOSTINFO: return "FF_SET_HOSTINFO";
        case ffgl::FF_SET_SAMPLERATE: return "FF_SET_SAMPLERATE";
        case ffgl::FF_GET_RANGE: return "FF_GET_RANGE";
        case ffgl::FF_GET_THUMBNAIL: return "FF_GET_THUMBNAIL";
        case ffgl::FF_GET_PARAMETER_VISIBILITY: return "FF_GET_PARAMETER_VISIBILITY";
        case ffgl::FF_GET_PARAMETER_EVENTS: return "FF_GET_PARAMETER_EVENTS";
        case ffgl::FF_GET_PARAM_DISPLAY_NAME: return "FF_GET_PARAM_DISPLAY_NAME";
        default: return nullptr;
    }
}

// Clears every byte of the union, not just one member: the 32-bit member covers only part of a
// 64-bit pointer, so writing UIntValue alone would leave stray bits in the rest.
FFMixed Zero() {
    FFMixed m;
    std::memset(&m, 0, sizeof m);
    return m;
}

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which bytes above 127 are where char is signed.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts the text only when all of it is one finite number: "1e3" gives 1000, while "", "0.5x",
// "nan" and "1e99" (infinite as a float) are refused. On failure *value keeps what it held.
bool ParseFloat(const std::string& text, float* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}
}  // namespace

// Swapping under the lock hands over the lines and empties the list in one step, so a line logged
// meanwhile from another thread is neither lost nor returned twice.
std::vector<std::string> FFGLHost::TakeLogLines() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    std::vector<std::string> out;
    out.swap(gLogLines);
    return out;
}

// Flag and filter change together under the lock, so the sink cannot pair a new flag with an old
// filter. A null filter echoes lines unchanged.
void FFGLHost::SetLogEcho(bool on, std::string (*filter)(const std::string&)) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLogEcho = on;
    gLogEchoFilter = filter;
}

// ---------------------------------------------------------------------------------------------
// Helpers

bool IsPointerFailure(const void* p) {
    // Calls that answer with a pointer can report failure in two ways: null, or FF_FAIL written to
    // the 32-bit member of the union. The whole pointer is compared, so FF_FAIL is recognised only
    // when the upper half of a 64-bit pointer is zero.
    const auto bits = reinterpret_cast<std::uintptr_t>(p);
    return bits == 0 || bits == static_cast<std::uintptr_t>(ffgl::FF_FAIL);
}

// FFGL carries a float as its bit pattern in the 32-bit member, so the bits are copied, not
// converted: 1.0f travels as 0x3F800000, where a cast would send the integer 1.
FFMixed MixedFromFloat(float value) {
    FFMixed m = Zero();
    std::memcpy(&m.UIntValue, &value, sizeof value);
    return m;
}

// The inverse of MixedFromFloat: 0x3F000000 comes back as 0.5. Callers rule out FF_FAIL first,
// because its bits would otherwise be taken for a value (all ones read as NaN).
float FloatFromMixed(FFMixed value) {
    float f;
    std::memcpy(&f, &value.UIntValue, sizeof f);
    return f;
}

// Unlike CodeName, this and PluginTypeName answer "unknown" for a value they do not list, so the
// result can be printed without a null check.
const char* ParamTypeName(FFUInt32 type) {
    switch (type) {
        case ffgl::FF_TYPE_BOOLEAN: return "boolean";
        case ffgl::FF_TYPE_EVENT: return "event";
        case ffgl::FF_TYPE_RED: return "red";
        case ffgl::FF_TYPE_GREEN: return "green";
        case ffgl::FF_TYPE_BLUE: return "blue";
        case ffgl::FF_TYPE_XPOS: return "x position";
        case ffgl::FF_TYPE_YPOS: return "y position";
        case ffgl::FF_TYPE_STANDARD: return "standard";
        case ffgl::FF_TYPE_OPTION: return "option";
        case ffgl::FF_TYPE_BUFFER: return "buffer";
        case ffgl::FF_TYPE_INTEGER: return "integer";
        case ffgl::FF_TYPE_FILE: return "file";
        case ffgl::FF_TYPE_TEXT: return "text";
        case ffgl::FF_TYPE_HUE: return "hue";
        case ffgl::FF_TYPE_SATURATION: return "saturation";
        case ffgl::FF_TYPE_BRIGHTNESS: return "brightness";
        case ffgl::FF_TYPE_ALPHA: return "alpha";
        default: return "unknown";
    }
}

const char* PluginTypeName(FFUInt32 type) {
    switch (type) {
        case ffgl::FF_EFFECT: return "effect";
        case ffgl::FF_SOURCE: return "source";
        case ffgl::FF_MIXER: return "mixer";
        default: return "unknown";
    }
}

// ---------------------------------------------------------------------------------------------
// Loading and the checked entry point

FFGLHost::~FFGLHost() { Unload(); }

// Unloads first, so a host holds at most one library. After any failure plugMain_ is null, and
// Call then answers FF_FAIL instead of jumping into a closed library. `error` may be null.
bool FFGLHost::Load(const std::string& path, std::string* error) {
    Unload();
    if (!library_.Open(path, error)) return false;
    plugMain_ = reinterpret_cast<PlugMainFn>(library_.Symbol("plugMain"));
    if (!plugMain_) {
        if (error) *error = path + " exports no plugMain: not an FFGL plugin";
        library_.Close();
        return false;
    }
    // The log export is optional: a plugin without it still loads. It is hooked up here, before
    // any FFGL call can be made through this host, so messages from the very first call are
    // captured.
    if (auto setLog = reinterpret_cast<void(FFGL_CALL*)(FFGLLogCallback)>(library_.Symbol("SetLogCallback")))
        setLog(&LogSink);
    return true;
}

// The entry pointer leads into the library's code, so it is dropped along with it. No FFGL call is
// made here: ending instances and calling Deinitialise is up to the caller, and must happen before
// this.
void FFGLHost::Unload() {
    plugMain_ = nullptr;
    library_.Close();
}

// Every typed call below ends up here. With neither checks nor an observer it goes straight to the
// plugin; with only an observer it is announced first; with checks on, the GL errors and state are
// compared around it and differences are added to violations_. The plugin's answer is returned
// unchanged whatever the checks find.
FFMixed FFGLHost::Call(FFUInt32 code, FFMixed input, FFInstanceID instance, const char* callName) {
    if (!plugMain_) {
        FFMixed fail = Zero();
        fail.UIntValue = ffgl::FF_FAIL;
        return fail;
    }
    // GL state and errors can only be read with a context current, so a call made without one goes
    // through unchecked even when checks are on.
    const bool check = stateChecks_ && platform::CurrentGLContext() != nullptr;
    if (!check && !observer_) return Enter(code, input, instance);

    // The name is built only once something will use it, so unwatched calls do not pay for the
    // string. The caller's own name wins, then the code's name, then "function code " with the
    // number.
    std::string name = callName ? callName : "";
    if (name.empty()) {
        const char* known = CodeName(code);
        name = known ? known : "function code " + std::to_string(code);
    }
    // Runs before the errors are drained, so a GL error the observer causes is reported as the
    // host's and not as the plugin's.
    if (observer_) observer_(name.c_str());
    if (!check) return Enter(code, input, instance);
    // Errors the host itself raised must not be blamed on the plugin.
    for (const std::string& e : DrainGLErrors()) violations_.push_back("host: " + e + " pending before " + name);
    // The bracket runs inside Enter, between the two snapshots, so a state change it leaves behind
    // shows up under this call's name too.
    const GLStateSnapshot before = GLStateSnapshot::Capture();
    const FFMixed result = Enter(code, input, instance);
    // Errors first: capturing the state makes no error, but the order keeps the report honest.
    for (const std::string& e : DrainGLErrors()) violations_.push_back(name + " left " + e + " pending");
    const GLStateSnapshot after = GLStateSnapshot::Capture();
    std::vector<std::string> found = CompareGLState(before, after, name);
    // Putting the state back keeps a change made by this call from altering what later calls and
    // the host's own drawing run with. When nothing differs, the restore and its GL calls are
    // skipped.
    if (!found.empty()) {
        before.Restore();
        // A binding of a name the plugin has since deleted cannot be restored; drop that error.
        DrainGLErrors();
    }
    for (std::string& v : found) violations_.push_back(std::move(v));
    // Runs last, after any restore, and adds to the same list of violations. It is reached only by
    // calls that had the state check.
    if (extraCheck_) extraCheck_(name, &violations_);
    return result;
}

// The one place that enters the plugin. A bracket, when set, is told the code with true just
// before and with false just after, on the checked and unchecked paths alike.
FFMixed FFGLHost::Enter(FFUInt32 code, FFMixed input, FFInstanceID instance) {
    if (!bracket_) return plugMain_(code, input, instance);
    bracket_(code, true);
    const FFMixed result = plugMain_(code, input, instance);
    bracket_(code, false);
    return result;
}

// For codes whose input is a plain number. Callers write 0u rather than 0 so that the argument
// matches this overload exactly.
FFMixed FFGLHost::Call(FFUInt32 code, FFUInt32 input, FFInstanceID instance, const char* callName) {
    FFMixed m = Zero();
    m.UIntValue = input;
    return Call(code, m, instance, callName);
}

// For codes whose input is a record. The const is cast away because the union holds a plain
// pointer, and some calls rely on the plugin writing into the record, such as FF_GET_RANGE.
// Callers pass the address of a local, which lives only as long as the call.
FFMixed FFGLHost::CallPointer(FFUInt32 code, const void* input, FFInstanceID instance, const char* callName) {
    FFMixed m = Zero();
    m.PointerValue = const_cast<void*>(input);
    return Call(code, m, instance, callName);
}

// ---------------------------------------------------------------------------------------------
// Global and prototype calls

bool FFGLHost::GetInfo(PluginInfo* info) {
    const FFMixed r = Call(ffgl::FF_GET_INFO, 0u, nullptr);
    if (IsPointerFailure(r.PointerValue)) return false;
    const auto* rec = static_cast<const PluginInfoStruct*>(r.PointerValue);
    info->apiMajor = rec->APIMajorVersion;
    info->apiMinor = rec->APIMinorVersion;
    // The id and name are fixed-size fields that may be filled to the last byte with no NUL, as a
    // four-character id does. strnlen stops at the field's end. The copies stay valid after the
    // library is closed.
    info->id.assign(rec->PluginUniqueID, strnlen(rec->PluginUniqueID, sizeof rec->PluginUniqueID));
    info->name.assign(rec->PluginName, strnlen(rec->PluginName, sizeof rec->PluginName));
    info->type = rec->PluginType;
    return true;
}

bool FFGLHost::GetExtendedInfo(ExtendedInfo* info) {
    const FFMixed r = Call(ffgl::FF_GET_EXTENDED_INFO, 0u, nullptr);
    if (IsPointerFailure(r.PointerValue)) return false;
    const auto* rec = static_cast<const PluginExtendedInfoStruct*>(r.PointerValue);
    info->versionMajor = rec->PluginMajorVersion;
    info->versionMinor = rec->PluginMinorVersion;
    // Either text may be missing from an otherwise good record. It becomes an empty string, since
    // assigning a null pointer to a std::string is undefined.
    info->description = IsPointerFailure(rec->Description) ? "" : rec->Description;
    info->about = IsPointerFailure(rec->About) ? "" : rec->About;
    return true;
}

// Anything but FF_SUCCESS counts as failure, including the FF_FAIL that Call makes up when no
// plugin is loaded.
bool FFGLHost::Initialise() { return Call(ffgl::FF_INITIALISE_V2, 0u, nullptr).UIntValue == ffgl::FF_SUCCESS; }

bool FFGLHost::Deinitialise() { return Call(ffgl::FF_DEINITIALISE, 0u, nullptr).UIntValue == ffgl::FF_SUCCESS; }

// The raw answer is passed on, so with no plugin loaded the caller gets FF_FAIL, which is not
// zero.
FFUInt32 FFGLHost::PluginCaps(FFUInt32 capability) {
    return Call(ffgl::FF_GET_PLUGIN_CAPS, capability, nullptr).UIntValue;
}

int FFGLHost::NumParameters() {
    // The limit also keeps the cast to int in range and bounds the loop in QueryParameters: 65535
    // is accepted, while 65536 and FF_FAIL become -1.
    const FFUInt32 n = Call(ffgl::FF_GET_NUM_PARAMETERS, 0u, nullptr).UIntValue;
    // A count this large is a failure code or garbage either way.
    return n > 0xFFFFu ? -1 : static_cast<int>(n);
}

bool FFGLHost::ParameterName(FFUInt32 index, std::string* name) {
    const FFMixed r = Call(ffgl::FF_GET_PARAMETER_NAME, index, nullptr);
    if (IsPointerFailure(r.PointerValue)) return false;
    const char* p = static_cast<const char*>(r.PointerValue);
    // At most 16 bytes are read, as a name that uses them all need not end in a NUL.
    name->assign(p, strnlen(p, 16));
    return true;
}

bool FFGLHost::ParameterType(FFUInt32 index, FFUInt32* type) {
    const FFUInt32 t = Call(ffgl::FF_GET_PARAMETER_TYPE, index, nullptr).UIntValue;
    if (t == ffgl::FF_FAIL) return false;
    *type = t;
    return true;
}

bool FFGLHost::ParameterDefault(FFUInt32 index, float* value) {
    const FFMixed r = Call(ffgl::FF_GET_PARAMETER_DEFAULT, index, nullptr);
    if (r.UIntValue == ffgl::FF_FAIL) return false;
    *value = FloatFromMixed(r);
    return true;
}

// Sends the same code as ParameterDefault but reads the answer as a pointer. Use it only for text
// parameters: the default 1.0f of a number would be taken for the address 0x3F800000.
// QueryParameters therefore asks for the type first.
bool FFGLHost::ParameterDefaultText(FFUInt32 index, std::string* text) {
    const FFMixed r = Call(ffgl::FF_GET_PARAMETER_DEFAULT, index, nullptr);
    if (IsPointerFailure(r.PointerValue)) return false;
    *text = static_cast<const char*>(r.PointerValue);
    return true;
}

// The record goes both ways: the plugin reads the parameter number and writes the range into the
// same local. The outputs are touched only on success, so the caller can set its own fallback.
bool FFGLHost::ParameterRange(FFUInt32 index, float* min, float* max) {
    GetRangeStruct q;
    std::memset(&q, 0, sizeof q);
    q.parameterNumber = index;
    if (CallPointer(ffgl::FF_GET_RANGE, &q, nullptr).UIntValue != ffgl::FF_SUCCESS) return false;
    *min = q.range.min;
    *max = q.range.max;
    return true;
}

// Zero is a valid count and means no elements; -1 means the call failed or gave an implausible
// number.
int FFGLHost::NumParameterElements(FFUInt32 index) {
    const FFUInt32 n = Call(ffgl::FF_GET_NUM_PARAMETER_ELEMENTS, index, nullptr).UIntValue;
    return n > 0xFFFFu ? -1 : static_cast<int>(n);
}

bool FFGLHost::ParameterElementName(FFUInt32 index, FFUInt32 element, std::string* name) {
    GetParameterElementNameStruct q{index, element};
    const FFMixed r = CallPointer(ffgl::FF_GET_PARAMETER_ELEMENT_NAME, &q, nullptr);
    if (IsPointerFailure(r.PointerValue)) return false;
    *name = static_cast<const char*>(r.PointerValue);
    return true;
}

bool FFGLHost::ParameterElementValue(FFUInt32 index, FFUInt32 element, float* value) {
    GetParameterElementValueStruct q{index, element};
    const FFMixed r = CallPointer(ffgl::FF_GET_PARAMETER_ELEMENT_VALUE, &q, nullptr);
    if (r.UIntValue == ffgl::FF_FAIL) return false;
    *value = FloatFromMixed(r);
    return true;
}

// Builds the list in index order. On failure `params` keeps the entries completed before the
// failing one, so use it only when this returns true. `instance` may be null; it is needed only
// for display names.
bool FFGLHost::QueryParameters(std::vector<ParamInfo>* params, FFInstanceID instance, std::string* error) {
    params->clear();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const int n = NumParameters();
    if (n < 0) return fail("the plugin failed FF_GET_NUM_PARAMETERS");
    for (int i = 0; i < n; ++i) {
        const auto index = static_cast<FFUInt32>(i);
        ParamInfo p;
        p.index = index;
        if (!ParameterName(index, &p.name)) return fail("no name for parameter " + std::to_string(i));
        if (!ParameterType(index, &p.type)) return fail("no type for parameter " + std::to_string(i));
        // The type decides how the default is read. A text parameter with no default is accepted
        // as empty, while a missing numeric default fails the whole query.
        if (p.IsText()) {
            if (!ParameterDefaultText(index, &p.defaultText)) p.defaultText.clear();
        } else {
            if (!ParameterDefault(index, &p.defaultValue))
                return fail("no default for parameter " + std::to_string(i) + " (" + p.name + ")");
            // A plugin that reports no range gets 0 to 1, the usual range of an FFGL parameter, so
            // that SetParameterFromText has limits to check against.
            if (!ParameterRange(index, &p.min, &p.max)) {
                p.min = 0.0f;
                p.max = 1.0f;
            }
        }
        if (p.IsOption() || p.type == ffgl::FF_TYPE_BUFFER) {
            const int count = NumParameterElements(index);
            if (count < 0) return fail("no element count for parameter " + std::to_string(i));
            for (int e = 0; e < count; ++e) {
                std::string label;
                // An element without a value of its own takes its index, so element 2 becomes 2.0.
                // One without a label still gets an empty entry: both lists must stay the same
                // length, because SetParameterFromText uses one index for both.
                float value = static_cast<float>(e);
                if (!ParameterElementName(index, static_cast<FFUInt32>(e), &label)) label.clear();
                if (!ParameterElementValue(index, static_cast<FFUInt32>(e), &value)) value = static_cast<float>(e);
                p.elementNames.push_back(label);
                p.elementValues.push_back(value);
            }
        }
        p.displayName = p.name;
        // The display name can differ between instances, so it takes one to ask. A failed call or
        // an empty answer leaves the plain name in place.
        if (instance) {
            std::string shown;
            if (ParameterDisplayName(instance, index, &shown) && !shown.empty()) p.displayName = shown;
        }
        params->push_back(std::move(p));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Instance calls

FFInstanceID FFGLHost::Instantiate(const FFGLViewportStruct& viewport) {
    // The plugin gets a writable address, so it is given a copy and the caller's viewport cannot
    // change. Both forms of failure come back as a null instance.
    FFGLViewportStruct vp = viewport;
    const FFMixed r = CallPointer(ffgl::FF_INSTANTIATE_GL, &vp, nullptr);
    return IsPointerFailure(r.PointerValue) ? nullptr : r.PointerValue;
}

bool FFGLHost::Deinstantiate(FFInstanceID instance) {
    return Call(ffgl::FF_DEINSTANTIATE_GL, 0u, instance).UIntValue == ffgl::FF_SUCCESS;
}

// The time goes by address because a 64-bit double does not fit the union's 32-bit member.
bool FFGLHost::SetTime(FFInstanceID instance, double seconds) {
    double t = seconds;
    return CallPointer(ffgl::FF_SET_TIME, &t, instance).UIntValue == ffgl::FF_SUCCESS;
}

bool FFGLHost::SetBeatInfo(FFInstanceID instance, float bpm, float barPhase) {
    SetBeatinfoStruct b{bpm, barPhase};
    return CallPointer(ffgl::FF_SET_BEATINFO, &b, instance).UIntValue == ffgl::FF_SUCCESS;
}

bool FFGLHost::SetHostInfo(FFInstanceID instance, const char* name, const char* version) {
    // Null arguments become empty strings, so the plugin receives readable text in both fields.
    SetHostinfoStruct h{name ? name : "", version ? version : ""};
    return CallPointer(ffgl::FF_SET_HOSTINFO, &h, instance).UIntValue == ffgl::FF_SUCCESS;
}

bool FFGLHost::SetParameter(FFInstanceID instance, FFUInt32 index, float value) {
    SetParameterStruct s;
    std::memset(&s, 0, sizeof s);
    s.ParameterNumber = index;
    s.NewParameterValue = MixedFromFloat(value);
    return CallPointer(ffgl::FF_SET_PARAMETER, &s, instance).UIntValue == ffgl::FF_SUCCESS;
}

// Uses the same code and record as SetParameter, but the value is a pointer to the text, so the
// parameter must be a text one. The pointer is the caller's own buffer: it holds only while `text`
// is alive and unchanged.
bool FFGLHost::SetParameterText(FFInstanceID instance, FFUInt32 index, const std::string& text) {
    SetParameterStruct s;
    std::memset(&s, 0, sizeof s);
    s.ParameterNumber = index;
    s.NewParameterValue.PointerValue = const_cast<char*>(text.c_str());
    return CallPointer(ffgl::FF_SET_PARAMETER, &s, instance).UIntValue == ffgl::FF_SUCCESS;
}

// Reads the answer as float bits, so it suits numeric parameters and not text ones, whose answer
// is a pointer.
bool FFGLHost::GetParameter(FFInstanceID instance, FFUInt32 index, float* value) {
    const FFMixed r = Call(ffgl::FF_GET_PARAMETER, index, instance);
    if (r.UIntValue == ffgl::FF_FAIL) return false;
    *value = FloatFromMixed(r);
    return true;
}

bool FFGLHost::ParameterDisplay(FFInstanceID instance, FFUInt32 index, std::string* text) {
    const FFMixed r = Call(ffgl::FF_GET_PARAMETER_DISPLAY, index, instance);
    if (IsPointerFailure(r.PointerValue)) return false;
    const char* p = static_cast<const char*>(r.PointerValue);
    text->assign(p, strnlen(p, 16));
    return true;
}

// False means the plugin gave no display name; `text` is then unchanged and QueryParameters keeps
// the plain name.
bool FFGLHost::ParameterDisplayName(FFInstanceID instance, FFUInt32 index, std::string* text) {
    // The plugin writes no NUL, so the buffer is zero-filled and one byte longer than allowed.
    char buffer[257];
    std::memset(buffer, 0, sizeof buffer);
    GetStringStruct q;
    std::memset(&q, 0, sizeof q);
    q.parameterNumber = index;
    q.stringBuffer.address = buffer;
    q.stringBuffer.maxToWrite = sizeof buffer - 1;
    if (CallPointer(ffgl::FF_GET_PARAM_DISPLAY_NAME, &q, instance).UIntValue != ffgl::FF_SUCCESS) return false;
    *text = buffer;
    return true;
}

bool FFGLHost::Resize(FFInstanceID instance, const FFGLViewportStruct& viewport) {
    FFGLViewportStruct vp = viewport;
    return CallPointer(ffgl::FF_RESIZE, &vp, instance).UIntValue == ffgl::FF_SUCCESS;
}

// The plugin reads the vector's own array of texture pointers, so the vector and its records must
// stay alive during the call. `hostFbo` is only passed on in the record; nothing is bound here.
bool FFGLHost::ProcessOpenGL(FFInstanceID instance, const std::vector<FFGLTextureStruct*>& inputs,
                             FFUInt32 hostFbo) {
    ProcessOpenGLStruct p;
    std::memset(&p, 0, sizeof p);
    p.numInputTextures = static_cast<FFUInt32>(inputs.size());
    p.inputTextures = inputs.empty() ? nullptr : const_cast<FFGLTextureStruct**>(inputs.data());
    p.HostFBO = hostFbo;
    return CallPointer(ffgl::FF_PROCESS_OPENGL, &p, instance).UIntValue == ffgl::FF_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Parameters from typed text

const ParamInfo* FFGLHost::FindParameter(const std::vector<ParamInfo>& params, const std::string& name) {
    // Exact matches over the whole list come first, so names differing only in case stay
    // reachable: with "Size" and "size" listed, each finds its own, and "SIZE" finds the earlier
    // one. The result points into `params` and is valid only until that vector changes.
    for (const ParamInfo& p : params)
        if (p.name == name || p.displayName == name) return &p;
    const std::string lower = Lower(name);
    for (const ParamInfo& p : params)
        if (Lower(p.name) == lower || Lower(p.displayName) == lower) return &p;
    return nullptr;
}

// Turns the text into the value the parameter's type calls for and checks it before the plugin is
// called, so a misspelt option or an out-of-range number never reaches the plugin. On failure
// `error`, when given, says why.
bool FFGLHost::SetParameterFromText(FFInstanceID instance, const std::vector<ParamInfo>& params,
                                    const std::string& name, const std::string& value, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const ParamInfo* found = FindParameter(params, name);
    if (!found) return fail("no parameter named \"" + name + "\" (fxhost info PLUGIN lists them)");
    const ParamInfo& p = *found;

    // Text goes to the plugin as typed, with no check here. An empty value is allowed.
    if (p.IsText()) {
        if (!SetParameterText(instance, p.index, value)) return fail("the plugin refused " + p.name + "=" + value);
        return true;
    }
    float v = 0.0f;
    if (p.IsOption()) {
        bool matched = false;
        // Labels are tried before numbers, and the value sent is the element's own, not its index:
        // if the label "2" stands for the value 0, typing "2" sends 0. The loop stops at the first
        // match.
        for (std::size_t e = 0; e < p.elementNames.size() && !matched; ++e)
            if (p.elementNames[e] == value) v = p.elementValues[e], matched = true;
        // Only when no label matches exactly is case ignored, so labels that differ only in case
        // can still be told apart. After this a number is tried: with the values 0, 1 and 2, "1.0"
        // is accepted and "1.5" is refused.
        for (std::size_t e = 0; e < p.elementNames.size() && !matched; ++e)
            if (Lower(p.elementNames[e]) == Lower(value)) v = p.elementValues[e], matched = true;
        // A number is taken only when it is one of the option values; anything else is a mistake.
        if (!matched && ParseFloat(value, &v))
            matched = std::find(p.elementValues.begin(), p.elementValues.end(), v) != p.elementValues.end();
        if (!matched) {
            std::string labels;
            for (const std::string& l : p.elementNames) labels += (labels.empty() ? "" : ", ") + l;
            return fail(p.name + " has no option \"" + value + "\" (options: " + labels + ")");
        }
    } else if (p.type == ffgl::FF_TYPE_BOOLEAN || p.type == ffgl::FF_TYPE_EVENT) {
        // Takes the usual words in any case, or a finite number, which is sent as typed without a
        // range check.
        const std::string l = Lower(value);
        if (l == "on" || l == "true" || l == "yes") v = 1.0f;
        else if (l == "off" || l == "false" || l == "no") v = 0.0f;
        else if (!ParseFloat(value, &v)) return fail(p.name + " takes on/off, not \"" + value + "\"");
    } else {
        if (!ParseFloat(value, &v)) return fail(p.name + " takes a number, not \"" + value + "\"");
        // The two ends are sorted because a plugin may report them reversed: a range from 1 to 0
        // is checked as 0 to 1. Both limits are themselves allowed.
        const float lo = std::min(p.min, p.max), hi = std::max(p.min, p.max);
        if (v < lo || v > hi) {
            char range[96];
            std::snprintf(range, sizeof range, "%g to %g", lo, hi);
            return fail(p.name + "=" + value + " is outside its range " + range);
        }
    }
    // Options, switches and plain numbers all end here with `v` settled; text parameters have
    // returned earlier.
    if (!SetParameter(instance, p.index, v)) return fail("the plugin refused " + p.name + "=" + value);
    return true;
}

}  // namespace fxhost
