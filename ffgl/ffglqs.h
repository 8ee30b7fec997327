// The quick-start layer: a plugin with a parameter list, one main program composed from its
// fragment text, a full-screen quad, and the per-frame sequence around Render (clock, uniforms).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ffgl/FFGLPlugin.h"
#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "ffgl/Params.h"

namespace ffglqs {

// The process-wide demo-clock switch: FX_DEMO_CLOCK present in the environment at first call.
bool DemoClockEnabled();

// The effect clock behind `time`, `deltaTime` and `frame`.
struct EffectClock {
    std::int32_t frame = 0;
    float time = 0.0f;
    float deltaTime = 0.0f;
    float lastTime = 0.0f;
    std::int64_t startWall = 0;  // wall-clock nanoseconds at construction

    // One frame: the host clock modulo 4096 s with the demo clock on, else wall-clock seconds
    // since construction.
    void Advance(bool demoClock, double hostTime, std::int64_t wallNowNs);
};

class Plugin : public CFFGLPlugin {
public:
    Plugin();
    ~Plugin() override = default;

    FFResult InitGL(const FFGLViewportStruct* viewport) override;
    FFResult DeInitGL() override;
    FFResult ProcessOpenGL(ProcessOpenGLStruct* process) override;

    // Hooks for derived plugins. CompileMainProgram runs first at GL initialisation and compiles
    // the main program; a plugin that draws its first frames with another program compiles that one.
    virtual bool CompileMainProgram();
    virtual FFResult Init() { return ffgl::FF_SUCCESS; }
    virtual void Clean() {}
    virtual void Update() {}
    virtual FFResult Render(ProcessOpenGLStruct* process) = 0;

    // Parameters, appended in host index order.
    void AddParam(std::shared_ptr<Param> param) { params_.push_back(std::move(param)); }
    // The first parameter with exactly this name, or nullptr.
    std::shared_ptr<Param> GetParam(const std::string& name) const;
    using CFFGLPluginManager::GetParam;
    // `sendUpdate` would ask the host to refresh; hosts of 2.1 have no such event, so it is kept
    // for the interface only.
    void SetParamDisplayName(const std::shared_ptr<Param>& param, const std::string& displayName, bool sendUpdate);

    // Uploads the standard uniforms / one uniform per parameter into `shader` (bound).
    void SendDefaultUniforms(ffglex::FFGLShader& shader);
    void SendParams(ffglex::FFGLShader& shader);
    // Prefix + parameter declarations + `body`: a complete fragment text for this plugin.
    std::string ComposeFragment(const std::string& body) const;
    // The complete main fragment text as it is compiled.
    std::string GetFragmentText() const { return ComposeFragment(fragmentShaderCode); }

protected:
    void SetFragmentShader(std::string text) { fragmentShaderCode = std::move(text); }

    std::string fragmentShaderCode;
    ffglex::FFGLShader shader;
    ffglex::FFGLScreenQuad quad;

    EffectClock clock;
};

// A plugin that processes exactly one input.
class Effect : public Plugin {
public:
    Effect() {
        SetMinInputs(1);
        SetMaxInputs(1);
    }
};

}  // namespace ffglqs
