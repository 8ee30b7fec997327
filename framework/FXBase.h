// FXBase, the ZirOD effect framework: it appends the framework parameters to an effect's own,
// composes the effect's GLSL into complete programs, and runs the per-frame pipeline of analysis
// passes, the main effect pass and the up-scaling blit. A concrete effect configures it in its
// constructor (flags, parameters, SetupEffect) and overrides nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "debris/DebrisLayer.h"
#include "diagnostics/PassTimer.h"
#include "diagnostics/PerfLog.h"
#include "compiler/CompileThread.h"
#include "ffgl/ffglqs.h"
#include "framework/FrameMath.h"
#include "framework/passes/AnalysisFields.h"
#include "framework/passes/EchoHistory.h"
#include "framework/passes/PreStatePasses.h"
#include "framework/tiles/QuietTiles.h"
#include "gpu/RenderTarget.h"
#include "gpu/WarmPlan.h"

namespace zirod {

class FXBase : public ffglqs::Effect, public ParamSource {
public:
    FXBase();
    ~FXBase() override;

    FFResult SetFloatParameter(unsigned index, float value) override;
    FFResult SetTextParameter(unsigned index, const char* value) override;

    bool CompileMainProgram() override;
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
    // History, pre and state settings, fixed after the effect's constructor.
    float historyScale = 0.5f;
    float historyInterval = 0.1f;
    PreSettings preSettings;
    StateSettings stateSettings;

    // Composed texts of the optional passes, and of the quiet program (empty without quiet tiles).
    std::string preFragmentText;
    std::string stateFragmentText;
    std::string quietFragmentText;
    std::string stillQuietFragmentText;

    // Framework clocks.
    float stepDt = 1.0f / 60.0f;
    double lastStepHostTime = -1.0;
    float barCount = 0.0f;
    float lastBarPhase = 0.0f;

    // Read-only views for tests and diagnostics.
    const AnalysisFields& Fields() const { return fields_; }
    const FFGLViewportStruct& StoredViewport() const { return currentViewport; }
    const ffglqs::EffectClock& Clock() const { return clock; }
    const EchoHistory& History() const { return history_; }
    const PreStatePasses& PreState() const { return preState_; }
    const PerfLog& Perf() const { return perf_; }
    const DebrisLayer& Debris() const { return debris_; }

protected:
    // Called in the effect's constructor. The history keeps `count` past frames (at most 4),
    // captured every `interval` seconds of host time (or every Delay seconds when the effect has a
    // Delay parameter) at `scale` of the viewport.
    void EnableHistory(int count, float scale = 0.5f, float interval = 0.1f);
    // Called before SetupEffect. The pre pass draws fxPre at `scale` of the render size within
    // `pixelBudget` pixels, or at exactly fixedW x fixedH in 32-bit floats when fixedW > 0.
    void EnablePre(float scale = 0.5f, double pixelBudget = 1036800.0, int fixedW = 0, int fixedH = 0);
    // Called before SetupEffect. The state passes draw fxState `iterations` times per frame at
    // `scale` of the viewport.
    void EnableState(float scale = 1.0f, int iterations = 1);
    // Called before SetupEffect. The main pass may then draw tiles where the look cannot reach with
    // `quietSource` instead of the effect's main (see framework/tiles/QuietTiles.h): `reach` gives,
    // for the frame's parameter values and the `resolution` the main program sees, how far the look
    // reaches from the person mask. The quiet text must give exactly what the effect's main gives
    // wherever the mask is 0 within that reach. Effects that do not call it draw in one piece.
    // While `reach` says each parameter of `foldConstants` gives what 0 gives
    // (LookReach::constantsHold), the tiles draw with programs built with those parameters a
    // constant 0, so their code is left out; quiet tiles where the framework's displacement of the
    // look (generic inertia) moves nothing then draw with a program built without it too.
    using LookReachFn = std::function<LookReach(const ParamSource& params, float resolutionW, float resolutionH)>;
    void EnableQuietTiles(std::string quietSource, LookReachFn reach, std::vector<std::string> foldConstants = {});
    void SetupEffect(const std::string& effectSource, bool wants3D, int autoMaterialPresetArg, int maskDefaultMode);

    // Advances stepDt from the host clock; once per frame between the motion and physics passes.
    void UpdateStepTime();
    // Bar clock for the main pass: counts a bar when the phase falls back by more than half.
    float UpdateBeatClock();

private:
    enum class MainTarget { Host, ScaledOutput, EffectLayer };

    MainTarget ChooseMainTarget(const FrameSizes& sizes);
    // `tiled`: ClassifyTiles said yes for this frame: live tiles are drawn with the main program,
    // quiet ones with the quiet program. `warm`: the draw is a warm draw (WarmDraw) into the
    // target: nothing is cleared or changed. `program`: the program to draw with; null for the one
    // MainProgram chooses.
    void MainPass(const FrameSizes& sizes, MainTarget target, GLuint inputTexture, float maxU, float maxV,
                  bool tiled = false, bool warm = false, ffglex::FFGLShader* program = nullptr);
    // Runs the tile classification of this frame's main pass when the frame can be drawn tile by
    // tile (a "Person" scope program draws, the quiet program and the tile passes are warmed, the
    // input is read at its first level); false means one full-screen draw. Sets the host viewport.
    bool ClassifyTiles(const FrameSizes& sizes, MainTarget target, GLuint inputTexture, bool hostInput,
                       float maxU, float maxV);
    TileFrame TileFrameFor(const FrameSizes& sizes, MainTarget target, GLuint inputTexture, float maxU, float maxV,
                           int scopeProgram) const;
    // The main pass target's size and the `resolution` its programs see.
    void TargetSize(const FrameSizes& sizes, MainTarget target, int* w, int* h, float* resW, float* resH) const;
    // The main program built for the current Scope / Mask_Source when it is ready and warmed for
    // `target`'s kind of framebuffer, else the main program (the same pictures either way).
    ffglex::FFGLShader& MainProgram(MainTarget target);
    // Compiles (or collects the started) scope program k (with the fold constants as constants
    // when `folded`) / general main program; false on failure.
    bool CollectScopeProgram(int k, bool folded = false);
    bool CollectGeneralProgram();
    // The scope program for the current Scope / Mask_Source values, -1 when none is built for them
    // or Studio 3D is on.
    int ScopeProgramIndex() const;
    // The main program's text with the values of scope program k as constants, and the fold
    // constants too when `folded`.
    std::string ScopeProgramText(int k, bool folded = false) const;
    bool CompileEffectProgram(ffglex::FFGLShader& program, const std::string& text, const char* role);
    void Blit(const FrameSizes& sizes);
    static const char* BlitFragment();
    DebrisFrame DebrisInputs(const FrameSizes& sizes) const;
    void DebrisStage(const FrameSizes& sizes);
    // After the frame's stages: one step of the warm-up plan (gpu/WarmPlan.h), from the second
    // frame on, so that the frame that first needs a program or target pays nothing; again for the
    // new sizes after the host's size changes. Once the plan has run out it does nothing.
    // Defined with the steps of FXBase's own rooms in FXBaseWarmUp.cpp.
    void WarmUp(const FrameSizes& sizes, const FFGLTextureStruct& input, float maxU, float maxV);
    void BuildWarmPlan();
    // Before the first frame's stages (once per GL initialisation): where the compile thread's
    // lanes are idle and their code serves this context too, a warm draw of every pass the frame
    // is about to draw, in the state it will draw with, the main program first (its code takes
    // longest); each of the frame's own draws then waits for its program's (bounded), so that it
    // finds the code built. Changes no pixel.
    void HandFirstFrame(const FrameSizes& sizes, const FFGLTextureStruct& input, float maxU, float maxV,
                        const FieldParams& fieldParams);
    void HandFirstTiles(const FrameSizes& sizes, GLuint current, bool hostInput, float maxU, float maxV);
    // The tile grid a frame drawn in one piece binds, made by the first frame that needs it.
    void PrepareFirstGrid(const FrameSizes& sizes, MainTarget target);
    std::vector<zirod::WarmStep> RenderScaleSteps();
    std::vector<zirod::WarmStep> BlitSteps();
    std::vector<zirod::WarmStep> TiledProgramSteps();
    std::vector<zirod::WarmStep> MainProgramSteps();
    // Starts quiet program `kind` unless it is started or ready; true when it was started now.
    bool StartQuietProgram(int kind);
    std::function<zirod::WarmResult()> WarmScopeStep(int k, int own, bool folded);
    std::vector<zirod::WarmStep> TileSteps();
    // Warm draws of `program` into the host's framebuffer or our own targets, with each input a
    // frame may bind (the host's texture, one of our own targets): Skipped when it cannot draw
    // yet, Waiting while the compile thread draws them first.
    WarmResult WarmMain(ffglex::FFGLShader& program, bool own);
    // One of our own GL_RGBA8 targets, a stand-in for the stabilised copy in warm draws; 0 when
    // none exists yet.
    GLuint OwnInputStandIn() const;
    // The effect layer exists at this frame's render size, for warm draws into our own targets.
    bool CanWarmOwnTarget(const FrameSizes& sizes) const;
    // The quiet programs' texts: the effect's quiet text with Studio 3D off as a constant; the
    // folded one (kind 2) also with the fold constants, the still one (kind 1) with them and
    // without the displacement.
    std::string QuietProgramText(int kind) const;
    // The quiet program of `kind` collected (compiled when nothing was started); false on failure.
    bool CollectQuietProgram(int kind);
    static const char* QuietRole(int kind);  // the quiet programs' names in the log

    // What the pre and state passes read of this frame.
    VariantInputs Variant(GLuint inputTexture, float maxU, float maxV) const;

    // Diagnostics call sites.
    void BeginPerfFrame() { perf_.BeginFrame(); }
    void EndPerfFrame(int w, int h, float s) { perf_.EndFrame(w, h, s); }
    void BeginPassTimer(int slot) { zirod::BeginPassTimer(passQueries_, slot); }
    void ReportPassTimes() { zirod::ReportPassTimes(passQueries_); }

    // Scaled output and its blit.
    PoolHandle scaledOutput_ = nullptr;
    int scaledOutputW_ = 0;
    int scaledOutputH_ = 0;
    ffglex::FFGLShader blitShader_;
    bool blitFailed_ = false;
    // The pooled targets at the render size of every render scale (scaled output, effect layer),
    // held from the warm-up on so that a change of scale finds its target in the pool.
    PoolHandle warmScaled_[4] = {nullptr, nullptr, nullptr, nullptr};
    // The warm-up plan and what its steps read of the frame that runs them.
    WarmPlan warmPlan_;
    struct WarmFrame {
        FrameSizes sizes;
        FFGLTextureStruct input = {};
        float maxU = 1.0f, maxV = 1.0f;
    } warm_;
    AnalysisFields::WarmArgs fieldWarm_;
    DebrisLayer::WarmArgs debrisWarm_;
    int warmFrames_ = 0;
    bool firstFrameHanded_ = false;  // HandFirstFrame ran since GL initialisation
    // The tiles' draws the first frame handed over with its own (HandFirstTiles): for this scope
    // program and this kind of input, into the host's framebuffer. Until the warm-up has drawn the
    // tiles' programs with every input, frames like the first draw tiled with these.
    struct FirstTiles {
        int scopeProgram = -1;
        bool hostInput = false;
    };
    FirstTiles firstTiles_;
    int warmHostW_ = 0, warmHostH_ = 0;  // the host size the warm-up prepared for
    // The main program built once per Scope / Mask_Source choice ("Full Frame", "Person" with
    // "Alpha", "Person" with "Luma Key"), with those values and Studio 3D off as constants: drivers
    // that run both sides of a branch behind masks then skip the mask and relief code no pixel
    // takes. Started, collected and warmed for the host's framebuffer and for our own targets by
    // the warm-up; until then, and while Studio 3D is on, the main program draws.
    static constexpr int kScopePrograms = 3;
    ffglex::FFGLShader scopeMain_[kScopePrograms];
    bool scopeMainWarm_[kScopePrograms][2] = {};  // [program][host framebuffer, own target]
    // The same with the fold constants as constants: the live tiles' program while they hold.
    ffglex::FFGLShader foldedMain_[kScopePrograms];
    bool foldedMainWarm_[kScopePrograms][2] = {};
    bool generalWarm_[2] = {};  // the general main program has drawn into [host, own target]
    bool generalHadUniforms_ = false;  // this frame's sequence sent the general program its uniforms
    // Quiet tiles: the effect's reach, the quiet program (with Studio 3D off as a constant, like the
    // scope programs it draws beside), whether it and the tile passes were warmed for the host's
    // framebuffer and for our own targets, and the classification passes with their grids.
    LookReachFn lookReach_;
    std::string quietSourceText_;
    std::vector<std::string> foldConstants_;
    static constexpr int kQuietPrograms = 3;
    ffglex::FFGLShader quietMain_[kQuietPrograms];  // [quiet, still quiet (folded), quiet folded]
    bool quietWarm_[kQuietPrograms][2] = {};        // [program][host framebuffer, own target]
    bool stillQuietThisFrame_ = false;  // this frame's tiles draw the still quiet program
    int foldedThisFrame_ = -1;  // the scope program whose folded programs draw this frame's tiles, or -1
    bool tilesWarm_ = false;
    QuietTiles tiles_;
    // The debris layer, with its pooled effect layer.
    DebrisLayer debris_;

    // Mask, motion, stabilisation, physics and inertia fields.
    AnalysisFields fields_;
    // Programs of the optional pre and state passes (compiled when the effect enables them).
    ffglex::FFGLShader preShader_;
    ffglex::FFGLShader stateShader_;
    // Echo history ring, pre target and state pair.
    EchoHistory history_;
    PreStatePasses preState_;
    // The compile thread of the host's context, held from the main program's compile to Clean;
    // null where there is none (then all of the warm-up runs in frames).
    compiler::CompileThread* compileThread_ = nullptr;
    // Diagnostics: this instance's timer queries and performance log.
    PassQueries passQueries_;
    PerfLog perf_;
};

}  // namespace zirod
