// FXBase, the ZirOD effect framework: it appends the framework parameters to an effect's own,
// composes the effect's GLSL into complete programs, and runs the per-frame pipeline of analysis
// passes, the main effect pass and the up-scaling blit. A concrete effect configures it in its
// constructor (flags, parameters, SetupEffect) and overrides nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "debris/DebrisLayer.h"
#include "ffgl/ffglqs.h"
#include "framework/FrameMath.h"
#include "framework/passes/AnalysisFields.h"
#include "framework/targets/RenderTarget.h"

namespace zirod {

class FXBase : public ffglqs::Effect, public ParamSource {
public:
    FXBase();
    ~FXBase() override;

    FFResult SetFloatParameter(unsigned index, float value) override;
    FFResult SetTextParameter(unsigned index, const char* value) override;

    FFResult Init() override;
    FFResult Render(ProcessOpenGLStruct* process) override;
    void Clean() override;

    // Extension points for derived effects; empty here.
    virtual void BeforeMainDraw() {}
    virtual void AfterMainDraw() {}
    virtual void AfterFields() {}

    // Value of the first parameter with this exact name; false when there is none.
    bool ReadParam(const char* name, float* value) const override;
    float ReadParamOr(const char* name, float fallback) const;

    // Configuration, filled by the effect's constructor and SetupEffect.
    int autoMaterialPreset = 0;
    bool usesMotionField = false;
    bool motionReveal = false;
    bool genericInertia = false;
    bool preEnabled = false;
    bool stateEnabled = false;
    int historyCount = 0;

    // Composed texts of the optional passes.
    std::string preFragmentText;
    std::string stateFragmentText;

    // Framework clocks.
    float stepDt = 1.0f / 60.0f;
    double lastStepHostTime = -1.0;
    float barCount = 0.0f;
    float lastBarPhase = 0.0f;

    // Read-only views for tests and diagnostics.
    const AnalysisFields& Fields() const { return fields_; }
    const FFGLViewportStruct& StoredViewport() const { return currentViewport; }
    const ffglqs::EffectClock& Clock() const { return clock; }
    const DebrisLayer& Debris() const { return debris_; }

protected:
    void EnablePre() { preEnabled = true; }
    void EnableState() { stateEnabled = true; }
    void SetupEffect(const std::string& effectSource, bool wants3D, int autoMaterialPresetArg, int maskDefaultMode);

    // Advances stepDt from the host clock; once per frame between the motion and physics passes.
    void UpdateStepTime();
    // Bar clock for the main pass: counts a bar when the phase falls back by more than half.
    float UpdateBeatClock();

private:
    enum class MainTarget { Host, ScaledOutput, EffectLayer };

    MainTarget ChooseMainTarget(const FrameSizes& sizes);
    void MainPass(const FrameSizes& sizes, MainTarget target, GLuint inputTexture, float maxU, float maxV);
    bool CompileEffectProgram(ffglex::FFGLShader& program, const std::string& text, const char* role);
    void Blit(const FrameSizes& sizes);
    void DebrisStage(const FrameSizes& sizes);

    // Diagnostics call sites.
    void BeginPerfFrame() {}
    void EndPerfFrame(int, int, float) {}

    // Scaled output and its blit.
    PoolHandle scaledOutput_ = nullptr;
    int scaledOutputW_ = 0;
    int scaledOutputH_ = 0;
    ffglex::FFGLShader blitShader_;
    bool blitFailed_ = false;
    // The debris layer, with its pooled effect layer.
    DebrisLayer debris_;

    // Mask, motion, stabilisation, physics and inertia fields.
    AnalysisFields fields_;
    // Programs of the optional pre and state passes (compiled when the effect enables them).
    ffglex::FFGLShader preShader_;
    ffglex::FFGLShader stateShader_;
};

}  // namespace zirod
