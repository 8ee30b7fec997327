// One FFGL 2.x plugin loaded by the host: resolves plugMain (and SetLogCallback when exported),
// and wraps each function code in a typed call that encodes and decodes the records exactly as
// the binary interface lays them out. Every call is checked: when a GL context is current, the
// host-visible GL state is captured before and compared after (GLState.h), and every difference
// or pending GL error is recorded as a violation with the call's name.
//
// The caller owns the order of calls (a typical host: GetInfo, Initialise, parameter queries,
// Instantiate, per-frame SetTime / SetBeatInfo / SetParameter / ProcessOpenGL, Deinstantiate,
// Deinitialise) and the GL context; this class only speaks the interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ffgl/FFGL.h"
#include "host/Library.h"

namespace fxhost {

struct PluginInfo {
    FFUInt32 apiMajor = 0;
    FFUInt32 apiMinor = 0;
    std::string id;    // at most 4 characters
    std::string name;  // at most 16 characters
    FFUInt32 type = 0;
};

struct ExtendedInfo {
    FFUInt32 versionMajor = 0;
    FFUInt32 versionMinor = 0;
    std::string description;
    std::string about;
};

// Everything the host learns about one parameter. Option (and buffer) parameters carry their
// element labels and values; text and file parameters carry their default as text.
struct ParamInfo {
    FFUInt32 index = 0;
    std::string name;
    std::string displayName;  // from code 51 when an instance answers it, else the name
    FFUInt32 type = 0;
    float defaultValue = 0.0f;
    std::string defaultText;
    float min = 0.0f;
    float max = 1.0f;
    std::vector<std::string> elementNames;
    std::vector<float> elementValues;

    bool IsText() const { return type == ffgl::FF_TYPE_TEXT || type == ffgl::FF_TYPE_FILE; }
    bool IsOption() const { return type == ffgl::FF_TYPE_OPTION; }
};

// A pointer result is a failure when NULL or FF_FAIL cast to a pointer.
bool IsPointerFailure(const void* p);
// Bit copies between floats and FFMixed; the whole union is zeroed first.
FFMixed MixedFromFloat(float value);
float FloatFromMixed(FFMixed value);
const char* ParamTypeName(FFUInt32 type);
const char* PluginTypeName(FFUInt32 type);

class FFGLHost {
public:
    FFGLHost() = default;
    ~FFGLHost();
    FFGLHost(const FFGLHost&) = delete;
    FFGLHost& operator=(const FFGLHost&) = delete;

    // Loads the module and resolves plugMain. Installs the log callback when SetLogCallback is
    // exported. False with *error when the file cannot be loaded or exports no plugMain.
    bool Load(const std::string& path, std::string* error);
    void Unload();
    bool IsLoaded() const { return plugMain_ != nullptr; }

    // The raw entry point, with the state check around it. For bad-input tests. A module with no
    // plugMain answers FF_FAIL.
    FFMixed Call(FFUInt32 code, FFMixed input, FFInstanceID instance, const char* callName = nullptr);
    FFMixed Call(FFUInt32 code, FFUInt32 input, FFInstanceID instance, const char* callName = nullptr);
    FFMixed CallPointer(FFUInt32 code, const void* input, FFInstanceID instance, const char* callName = nullptr);

    // Global and prototype calls.
    bool GetInfo(PluginInfo* info);
    bool GetExtendedInfo(ExtendedInfo* info);
    bool Initialise();
    bool Deinitialise();
    FFUInt32 PluginCaps(FFUInt32 capability);
    int NumParameters();  // -1 when the plugin answers FF_FAIL
    bool ParameterName(FFUInt32 index, std::string* name);  // reads at most 16 bytes
    bool ParameterType(FFUInt32 index, FFUInt32* type);
    bool ParameterDefault(FFUInt32 index, float* value);
    bool ParameterDefaultText(FFUInt32 index, std::string* text);
    bool ParameterRange(FFUInt32 index, float* min, float* max);
    int NumParameterElements(FFUInt32 index);  // -1 on FF_FAIL
    bool ParameterElementName(FFUInt32 index, FFUInt32 element, std::string* name);
    bool ParameterElementValue(FFUInt32 index, FFUInt32 element, float* value);
    // The full table in index order. With an instance, display names come from code 51.
    bool QueryParameters(std::vector<ParamInfo>* params, FFInstanceID instance = nullptr,
                         std::string* error = nullptr);

    // Instance calls. Instantiate needs the GL context current; nullptr on failure.
    FFInstanceID Instantiate(const FFGLViewportStruct& viewport);
    bool Deinstantiate(FFInstanceID instance);
    bool SetTime(FFInstanceID instance, double seconds);
    bool SetBeatInfo(FFInstanceID instance, float bpm, float barPhase);
    bool SetHostInfo(FFInstanceID instance, const char* name, const char* version);
    bool SetParameter(FFInstanceID instance, FFUInt32 index, float value);
    bool SetParameterText(FFInstanceID instance, FFUInt32 index, const std::string& text);
    bool GetParameter(FFInstanceID instance, FFUInt32 index, float* value);
    bool ParameterDisplay(FFInstanceID instance, FFUInt32 index, std::string* text);  // at most 16 bytes
    bool ParameterDisplayName(FFInstanceID instance, FFUInt32 index, std::string* text);  // code 51
    bool Resize(FFInstanceID instance, const FFGLViewportStruct& viewport);
    bool ProcessOpenGL(FFInstanceID instance, const std::vector<FFGLTextureStruct*>& inputs, FFUInt32 hostFbo);

    // The parameter a person means by `name`: the name or display name, exact, then ignoring case.
    static const ParamInfo* FindParameter(const std::vector<ParamInfo>& params, const std::string& name);
    // Sets a parameter from text the way a person types it: the name or display name (exact,
    // then ignoring case), and a value that is a number, an option label (or a number that is one
    // of the option values), or for booleans on/off/true/false. Range parameters refuse values
    // outside their range.
    bool SetParameterFromText(FFInstanceID instance, const std::vector<ParamInfo>& params,
                              const std::string& name, const std::string& value, std::string* error);

    // State checking after each call (on by default). Benchmarks switch it off for timed frames.
    void SetStateChecks(bool on) { stateChecks_ = on; }
    const std::vector<std::string>& Violations() const { return violations_; }
    // Called with each call's name just before the plugin receives it, so a host that watches
    // an untrusted plugin from outside can name the call it died in.
    using CallObserver = void (*)(const char* callName);
    void SetCallObserver(CallObserver observer) { observer_ = observer; }
    // A check of the caller's own, run after each checked call, adding sentences to the
    // violations (fxhost check compares every item of the default GL state).
    using StateCheck = void (*)(const std::string& callName, std::vector<std::string>* violations);
    void SetExtraStateCheck(StateCheck check) { extraCheck_ = check; }
    // Called with entering true just before plugMain runs and false as it returns, inside the
    // state checks, so a caller can count what the plugin itself does during a call.
    using CallBracket = void (*)(FFUInt32 code, bool entering);
    void SetCallBracket(CallBracket bracket) { bracket_ = bracket; }
    // An exported symbol of the loaded plugin (plugMain's address tells which module it is).
    void* Symbol(const char* name) const { return library_.Symbol(name); }
    void ClearViolations() { violations_.clear(); }

    // Lines the plugin logged through the callback, in order, since the last take. Shared by
    // every loaded plugin, since the callback carries no context.
    static std::vector<std::string> TakeLogLines();
    // Also print each plugin log line to standard error as it arrives.
    // `filter`, when given, makes each echoed line safe for the terminal first.
    static void SetLogEcho(bool on, std::string (*filter)(const std::string&) = nullptr);

private:
    using PlugMainFn = FFMixed(FFGL_CALL*)(FFUInt32, FFMixed, FFInstanceID);
    FFMixed Enter(FFUInt32 code, FFMixed input, FFInstanceID instance);

    Library library_;
    PlugMainFn plugMain_ = nullptr;
    bool stateChecks_ = true;
    CallObserver observer_ = nullptr;
    StateCheck extraCheck_ = nullptr;
    CallBracket bracket_ = nullptr;
    std::vector<std::string> violations_;
};

}  // namespace fxhost
