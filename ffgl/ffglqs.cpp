#include "ffgl/ffglqs.h"

#include <cmath>
#include <mutex>

#include "ffgl/OwnContext.h"
#include "ffgl/Scoped.h"
#include "ffgl/ShaderHeader.h"
#include "platform/Platform.h"

namespace ffglqs {

bool DemoClockEnabled() {
    static const bool enabled = platform::GetEnv("FX_DEMO_CLOCK", nullptr);
    return enabled;
}

Plugin::Plugin() { clock.startWall = platform::WallClockNs(); }

std::shared_ptr<Param> Plugin::GetParam(const std::string& name) const {
    for (const auto& p : params_)
        if (p->GetName() == name) return p;
    return nullptr;
}

void Plugin::SetParamDisplayName(const std::shared_ptr<Param>& param, const std::string& displayName, bool) {
    if (param) param->SetDisplayName(displayName);
}

std::string Plugin::ComposeFragment(const std::string& body) const {
    std::string text = FragmentShaderPrefix();
    for (const auto& p : params_) text += ParameterUniformDeclaration(p->GetName(), p->GetType());
    text += body;
    return text;
}

FFResult Plugin::InitGL(const FFGLViewportStruct* viewport) {
    if (!viewport) return ffgl::FF_FAIL;
    bool ok = false;
    try {
        ok = CompileMainProgram() && quad.Initialise() && Init() == ffgl::FF_SUCCESS;
    } catch (...) {
        // Whatever was created before the throw goes back now: the instance is destroyed next,
        // and destructors make no GL calls.
        DeInitGL();
        throw;
    }
    if (!ok) {
        DeInitGL();
        return ffgl::FF_FAIL;
    }
    currentViewport = *viewport;
    return ffgl::FF_SUCCESS;
}

bool Plugin::CompileMainProgram() {
    return shader.Compile(EffectVertexShader(), ComposeFragment(fragmentShaderCode), "main");
}

FFResult Plugin::DeInitGL() {
    // Names made on another context than the current one are left to it, with one log line.
    ffglex::LeftNamesReport report("GL de-initialisation");
    shader.FreeGLResources();
    quad.Release();
    Clean();
    return ffgl::FF_SUCCESS;
}

void EffectClock::Advance(bool demoClock, double hostTime, std::int64_t wallNowNs) {
    ++frame;
    if (demoClock) {
        float t = static_cast<float>(std::fmod(hostTime, 4096.0));
        float d = t - lastTime;
        if (d > 0.25f)
            deltaTime = 0.25f;
        else if (d > 0.0f)
            deltaTime = d;
        else
            deltaTime = 0.0f;  // also when d is not a number
        time = t;
        lastTime = t;
    } else {
        float e = static_cast<float>(wallNowNs - startWall) / 1000000.0f / 1000.0f;
        deltaTime = e - lastTime;  // not clamped: a wall clock set back gives a negative step
        time = e;
        lastTime = e;
    }
}

void Plugin::SendDefaultUniforms(ffglex::FFGLShader& s) {
    s.Set("time", clock.time);
    s.Set("deltaTime", clock.deltaTime);
    s.SetInt("frame", clock.frame);
    s.Set("resolution", static_cast<float>(currentViewport.width), static_cast<float>(currentViewport.height));
    s.Set("bpm", bpm);
    s.Set("phase", barPhase);
}

void Plugin::SendParams(ffglex::FFGLShader& s) {
    for (const auto& p : params_) {
        switch (p->GetType()) {
        case ffgl::FF_TYPE_BOOLEAN:
        case ffgl::FF_TYPE_EVENT:
            s.SetInt(p->GetName().c_str(), p->GetValue() != 0.0f ? 1 : 0);
            break;
        case ffgl::FF_TYPE_BUFFER:
        case ffgl::FF_TYPE_TEXT:
        case ffgl::FF_TYPE_FILE:
            break;
        default:
            s.Set(p->GetName().c_str(), p->GetValue());
        }
    }
}

FFResult Plugin::ProcessOpenGL(ProcessOpenGLStruct* process) {
    clock.Advance(DemoClockEnabled(), hostTime, platform::WallClockNs());
    // The frame's bindings are tracked from the host's default state and given back at its end,
    // also when Render throws.
    ffglex::FrameBindings frame(process ? process->HostFBO : 0);
    ffglex::ScopedShaderBinding bind(shader.GetGLID());
    // A main program compiled later than GL initialisation gets its uniforms from then on.
    if (shader.IsReady()) {
        SendDefaultUniforms(shader);
        SendParams(shader);
    }
    Update();
    FFResult result = Render(process);
    for (const auto& p : params_)
        if (p->GetType() == ffgl::FF_TYPE_EVENT) p->SetValue(0.0f);
    return result;
}

}  // namespace ffglqs
