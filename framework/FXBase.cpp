#include "framework/FXBase.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/PassTimer.h"
#include "ffgl/Scoped.h"
#include "gpu/Pass.h"
#include "ffgl/ShaderHeader.h"
#include "shaders/Composer.h"

namespace zirod {

namespace {
const char* const kBlitFragment =
    "#version 410 core\n"
    "uniform sampler2D src;\n"
    "in vec2 uv;\n"
    "out vec4 fragColor;\n"
    "void main() { fragColor = texture( src, uv ); }\n";

// Units of the field textures in the main program.
constexpr GLuint kUnitInput = 0, kUnitMask = 1, kUnitMotion = 3, kUnitPhys = 5, kUnitReveal = 6,
                 kUnitInertia = 15;

void UnbindUnit(GLuint unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
}
void BindUnit(GLuint unit, GLuint texture) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
}
}  // namespace

FXBase::FXBase() {
    // The log names the plugin as its information record does: at most 16 bytes, NUL or not.
    if (const ffgl::CFFGLPluginInfo* info = ffgl::RegisteredPlugin()) {
        const char* name = info->GetInfo()->PluginName;
        perf_.pluginName.assign(name, std::find(name, name + 16, '\0'));
    }
}
FXBase::~FXBase() = default;

void FXBase::EnableHistory(int count, float scale, float interval) {
    historyCount = std::min(std::max(count, 0), kHistorySlots);
    historyScale = scale;
    historyInterval = interval;
}

void FXBase::EnablePre(float scale, double pixelBudget, int fixedW, int fixedH) {
    preEnabled = true;
    preSettings.scale = scale;
    preSettings.pixelBudget = pixelBudget;
    preSettings.fixedW = fixedW;
    preSettings.fixedH = fixedH;
}

void FXBase::EnableState(float scale, int iterations) {
    stateEnabled = true;
    stateSettings.scale = scale;
    stateSettings.iterations = iterations;
}

bool FXBase::ReadParam(const char* name, float* value) const {
    for (const auto& p : params_) {
        if (p->GetName() == name) {
            *value = p->GetValue();
            return true;
        }
    }
    return false;
}

float FXBase::ReadParamOr(const char* name, float fallback) const {
    float v;
    return ReadParam(name, &v) ? v : fallback;
}

FFResult FXBase::SetFloatParameter(unsigned index, float value) {
    ffglqs::Param* p = CFFGLPluginManager::GetParam(index);
    if (!p) return ffgl::FF_FAIL;
    // A NaN or an infinity reaches every pass that reads the value and is fed back frame after
    // frame; no kind of parameter takes one, and the value it had stays.
    if (!std::isfinite(value)) return ffgl::FF_FAIL;
    if (p->GetType() == ffgl::FF_TYPE_OPTION) {
        // An option keeps the value as sent when its whole part names an option, else the first.
        float whole = std::trunc(value);
        bool valid = whole >= 0.0f && whole < static_cast<float>(p->ElementCount());
        p->SetValue(valid ? value : 0.0f);
    } else {
        p->SetValue(value);
    }
    return ffgl::FF_SUCCESS;
}

FFResult FXBase::SetTextParameter(unsigned, const char*) { return ffgl::FF_FAIL; }

void FXBase::SetupEffect(const std::string& effectSource, bool wants3D, int autoMaterialPresetArg,
                         int maskDefaultMode) {
    using ffglqs::ParamOption;
    using ffglqs::ParamRange;
    autoMaterialPreset = autoMaterialPresetArg < 0 ? 0 : (autoMaterialPresetArg > 9 ? 9 : autoMaterialPresetArg);

    bool hasMotionSens = false;
    for (const auto& p : params_) hasMotionSens = hasMotionSens || p->GetName() == "Motion_Sens";
    motionReveal = !hasMotionSens;
    if (motionReveal) {
        AddParam(ParamOption::Create("Motion_Mode", {"No Motion", "Motion"}, 0));
        AddParam(ParamRange::Create("Motion", 1.0f, {0.0f, 1.0f}));
        AddParam(ParamRange::Create("Motion_Sens", 0.6f, {0.0f, 1.0f}));
        AddParam(ParamRange::Create("Motion_Decay", 0.92f, {0.0f, 0.99f}));
        usesMotionField = true;
    }

    genericInertia = effectSource.find("bodyVel") == std::string::npos &&
                     effectSource.find("inertia") == std::string::npos;

    if (wants3D) AddParam(ParamRange::Create("Studio_3D", 0.0f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Debris", 0.35f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Collide", 1.0f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Ground", 1.0f, {0.0f, 1.0f}));
    AddParam(ParamOption::Create("Material",
                                 {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire",
                                  "Light", "Sparks", "Sand Dust", "Digital"},
                                 0));
    AddParam(ParamRange::Create("Edge_Smooth", 0.8f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Inertia", 1.0f, {0.0f, 2.0f}));
    AddParam(ParamOption::Create("Scope", {"Full Frame", "Person"}, maskDefaultMode == 2 ? 0 : 1));
    AddParam(ParamOption::Create("Mask_Source", {"Alpha (NoxAlpha)", "Luma Key"}, maskDefaultMode == 1 ? 1 : 0));
    AddParam(ParamRange::Create("Luma_Key", 0.12f, {0.0f, 1.0f}));
    AddParam(ParamOption::Create("Render_Scale", {"Auto", "Full", "75%", "50%"}, 0));

    for (const auto& p : params_) {
        std::string display = p->GetName();
        for (char& c : display)
            if (c == '_') c = ' ';
        SetParamDisplayName(p, display, false);
    }

    ComposeFlags flags{genericInertia, motionReveal, wants3D, preEnabled, stateEnabled};
    ComposedTexts texts = ComposeEffectTexts(effectSource, flags);
    SetFragmentShader(texts.main);
    preFragmentText = texts.pre;
    stateFragmentText = texts.state;
}

bool FXBase::CompileEffectProgram(ffglex::FFGLShader& program, const std::string& text, const char* role) {
    return program.Compile(ffglqs::EffectVertexShader(), ComposeFragment(text), role);
}

FFResult FXBase::Init() {
    // The blit, reveal and debris programs are compiled on first use instead.
    bool ok = fields_.CompileMask() && fields_.CompileBlur() && (!usesMotionField || fields_.CompileMotion()) &&
              (!stateEnabled || CompileEffectProgram(stateShader_, stateFragmentText, "state")) &&
              (!preEnabled || CompileEffectProgram(preShader_, preFragmentText, "pre")) &&
              (historyCount <= 0 || history_.Compile()) &&
              fields_.CompilePhysics() && fields_.CompileStabilise() && fields_.CompileSmoothing() &&
              (!genericInertia || fields_.CompileInertia());
    return ok ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

void FXBase::Clean() {
    fields_.Clean();
    stateShader_.FreeGLResources();
    preShader_.FreeGLResources();
    blitShader_.FreeGLResources();
    for (auto& program : scopeMain_) program.FreeGLResources();
    for (auto& warm : scopeMainWarm_) warm[0] = warm[1] = false;
    history_.Clean();
    preState_.Clean();
    passQueries_.Release();
    perf_.Release();
    debris_.Clean();
    PoolRelease(scaledOutput_);
    for (PoolHandle& h : warmScaled_) PoolRelease(h);
    scaledOutputW_ = scaledOutputH_ = 0;
    blitFailed_ = false;
    warmFrames_ = warmStep_ = 0;
    warmHostW_ = warmHostH_ = 0;
    warmDone_ = false;
}

void FXBase::UpdateStepTime() {
    stepDt = StepDt(lastStepHostTime, hostTime);
    lastStepHostTime = hostTime;
}

float FXBase::UpdateBeatClock() {
    if (lastBarPhase - 0.5f > barPhase) barCount += 1.0f;
    lastBarPhase = barPhase;
    return barCount + barPhase;
}

FFResult FXBase::Render(ProcessOpenGLStruct* process) {
    // 1. Input.
    if (!process || process->numInputTextures == 0 || !process->inputTextures || !process->inputTextures[0])
        return ffgl::FF_FAIL;
    const FFGLTextureStruct& input = *process->inputTextures[0];
    // A record without a hardware size describes no texture we could sample. One whose picture is
    // empty (the input reads would clamp between crossed bounds) or larger than its texture has no
    // valid picture area either.
    if (input.HardwareWidth == 0 || input.HardwareHeight == 0) return ffgl::FF_FAIL;
    if (input.Width == 0 || input.Height == 0 || input.Width > input.HardwareWidth ||
        input.Height > input.HardwareHeight)
        return ffgl::FF_FAIL;
    const float maxU = static_cast<float>(input.Width) / static_cast<float>(input.HardwareWidth);
    const float maxV = static_cast<float>(input.Height) / static_cast<float>(input.HardwareHeight);

    // 2. Field size and allocation.
    int fieldW = 0, fieldH = 0;
    FieldSize(currentViewport.width, currentViewport.height, &fieldW, &fieldH);
    bool reallocated = false;
    if (!fields_.AllocateFields(fieldW, fieldH, usesMotionField, genericInertia, &reallocated))
        return ffgl::FF_FAIL;
    if (reallocated) lastStepHostTime = -1.0;

    // 3. Parameters of the field stages, read once.
    const FieldParams fieldParams = ReadFieldParams(*this);

    // 4. Host viewport.
    GLint vp[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, vp);
    BeginPerfFrame();

    // 5. Render scale and size.
    const FrameSizes sizes = ComputeFrameSizes(vp[0], vp[1], vp[2], vp[3], ReadParamOr("Render_Scale", 0.0f),
                                               currentViewport.width, currentViewport.height, genericInertia);

    // Stage 0, "stab": the edge-smoothed copy, when it runs, is the input of every later pass.
    BeginPassTimer(0);
    const GLuint currentInput = fields_.RunStabilise(input, sizes.scale, sizes.renderW, sizes.renderH, motionReveal,
                                                     fieldParams, stepDt, quad);

    // Stage 1, "fields".
    BeginPassTimer(1);
    fields_.RunMask(currentInput, maxU, maxV, fieldParams, stepDt, quad);
    if (usesMotionField) fields_.RunMotion(currentInput, maxU, maxV, fieldParams, stepDt, quad);
    UpdateStepTime();
    fields_.RunPhysics(stepDt, fieldParams, quad);
    fields_.RunInertia(sizes.inertiaPreWanted, fieldParams, sizes.hostW, sizes.hostH, quad);
    glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
    AfterFields();

    // Stage 2, "hist".
    BeginPassTimer(2);
    if (historyCount > 0)
        history_.Run({historyCount, historyScale, historyInterval}, *this, currentInput, maxU, maxV, sizes, hostTime,
                     quad);

    // Stage 3, "pre".
    BeginPassTimer(3);
    if (preEnabled) preState_.RunPre(preShader_, *this, preSettings, sizes, Variant(currentInput, maxU, maxV), quad);

    // Stage 4, "state".
    BeginPassTimer(4);
    if (stateEnabled)
        preState_.RunState(stateShader_, *this, stateSettings, preEnabled, sizes, Variant(currentInput, maxU, maxV),
                           hostTime, quad);

    // Stage 5, "main".
    BeginPassTimer(5);
    const MainTarget target = ChooseMainTarget(sizes);
    MainPass(sizes, target, currentInput, maxU, maxV);

    // Stage 6, "blit".
    BeginPassTimer(6);
    if (target == MainTarget::ScaledOutput) Blit(sizes);

    // Stage 7, "debris".
    BeginPassTimer(7);
    if (target == MainTarget::EffectLayer) DebrisStage(sizes);

    // Work a later parameter change would otherwise pay for in its frame.
    WarmUp(sizes, input, currentInput, maxU, maxV);

    // Hosts expect the context back in its default state, unit 0 active included.
    glActiveTexture(GL_TEXTURE0);
    ReportPassTimes();
    EndPerfFrame(sizes.hostW, sizes.hostH, sizes.scale);
    return ffgl::FF_SUCCESS;
}

FXBase::MainTarget FXBase::ChooseMainTarget(const FrameSizes& sizes) {
    // With debris the main pass draws into the effect layer and the debris draw makes the picture;
    // a failed set-up continues as if the layer were off.
    if (DebrisWanted(ReadParamOr("Material", 0.0f), ReadParamOr("Debris", 0.0f)) &&
        debris_.Setup(sizes.renderW, sizes.renderH, sizes.hostW, sizes.hostH))
        return MainTarget::EffectLayer;
    if (sizes.scale < 0.999f) {
        if (!blitShader_.IsReady() && !blitFailed_) {
            if (!CompilePass(blitShader_, kBlitFragment, "blit")) blitFailed_ = true;
        }
        if (blitShader_.IsReady() && PoolAcquire(scaledOutput_, sizes.renderW, sizes.renderH)) {
            scaledOutputW_ = sizes.renderW;
            scaledOutputH_ = sizes.renderH;
            return MainTarget::ScaledOutput;
        }
        scaledOutputW_ = scaledOutputH_ = 0;
    }
    return MainTarget::Host;
}

void FXBase::MainPass(const FrameSizes& sizes, MainTarget target, GLuint inputTexture, float maxU, float maxV,
                      bool warm, ffglex::FFGLShader* program) {
    ffglex::FFGLShader& main = program ? *program : MainProgram(target);
    const RenderTarget* own = nullptr;
    if (target == MainTarget::ScaledOutput) own = PoolTarget(scaledOutput_);
    if (target == MainTarget::EffectLayer) own = debris_.EffectLayer();

    // Drawing into one of our targets saves and restores the host's framebuffer bindings.
    GLint savedDraw = 0, savedRead = 0;
    if (own) {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDraw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead);
        glBindFramebuffer(GL_FRAMEBUFFER, own->framebuffer);
        if (!warm) {
            glViewport(0, 0, own->width, own->height);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    }
    if (warm) SetWarmViewport();

    glUseProgram(main.GetGLID());
    // The main program has this frame's uniforms from the start of the frame; another one gets them here.
    if (&main != &shader) {
        SendDefaultUniforms(main);
        SendParams(main);
    }
    BindUnit(kUnitInput, inputTexture);
    main.SetInt("inputTexture", kUnitInput);
    main.Set("maxUV", maxU, maxV);
    main.Set("fieldTexel", 1.0f / static_cast<float>(sizes.fieldW), 1.0f / static_cast<float>(sizes.fieldH));
    if (own) main.Set("resolution", static_cast<float>(own->width), static_cast<float>(own->height));
    BindUnit(kUnitMask, fields_.MaskFieldTexture());
    main.SetInt("maskField", kUnitMask);
    // A warm draw leaves the bar clock alone.
    main.Set("beatClock", warm ? barCount + barPhase : UpdateBeatClock());
    if (usesMotionField) {
        BindUnit(kUnitMotion, fields_.MotionFieldTexture());
        main.SetInt("motionField", kUnitMotion);
    }
    BindUnit(kUnitPhys, fields_.PhysFieldTexture());
    main.SetInt("physField", kUnitPhys);
    if (genericInertia) {
        if (sizes.inertiaPreWanted) {
            BindUnit(kUnitInertia, fields_.InertiaFieldTexture());
            main.SetInt("inertiaField", kUnitInertia);
            main.Set("fxInertiaPre", 1.0f);
        } else {
            main.Set("fxInertiaPre", 0.0f);
        }
    }
    const bool revealBound = motionReveal && fields_.RevealFieldTexture() != 0;
    if (revealBound) {
        BindUnit(kUnitReveal, fields_.RevealFieldTexture());
        main.SetInt("revealField", kUnitReveal);
    }
    if (historyCount > 0) history_.BindForMain(main, historyCount, hostTime);
    if (stateEnabled) preState_.BindStateForMain(main);
    if (preEnabled) preState_.BindPreForMain(main);
    glActiveTexture(GL_TEXTURE0);

    if (warm) {
        quad.Draw();
    } else {
        BeforeMainDraw();
        quad.Draw();
        AfterMainDraw();
    }

    if (preEnabled) UnbindUnit(kPreUnit);
    if (stateEnabled) UnbindUnit(kStateUnit);
    if (historyCount > 0) EchoHistory::UnbindFromMain();
    UnbindUnit(kUnitPhys);
    if (revealBound) UnbindUnit(kUnitReveal);
    if (genericInertia && sizes.inertiaPreWanted) UnbindUnit(kUnitInertia);
    if (usesMotionField) UnbindUnit(kUnitMotion);
    UnbindUnit(kUnitMask);
    UnbindUnit(kUnitInput);
    glUseProgram(0);

    if (own) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedDraw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead));
    }
}

namespace {
// Scope / Mask_Source of each scope program; Mask_Source stays a uniform for "Full Frame", where
// the mask is 1 whatever the source.
constexpr float kScopeOf[3] = {0.0f, 1.0f, 1.0f};
constexpr float kSourceOf[3] = {-1.0f, 0.0f, 1.0f};
// Studio 3D is off at and below this value (effect_main_wrapper.glsl); the scope programs are built
// with it off, so the studio relief is not evaluated behind masks either.
constexpr float kStudioOff = 0.001f;
}  // namespace

int FXBase::ScopeProgramIndex() const {
    float scope = -1.0f, source = -1.0f, studio = 0.0f;
    if (!ReadParam("Scope", &scope) || !ReadParam("Mask_Source", &source)) return -1;
    if (ReadParam("Studio_3D", &studio) && studio > kStudioOff) return -1;
    if (scope == kScopeOf[0]) return 0;
    for (int k = 1; k < kScopePrograms; ++k)
        if (scope == kScopeOf[k] && source == kSourceOf[k]) return k;
    return -1;
}

std::string FXBase::ScopeProgramText(int k) const {
    auto constant = [](std::string& text, const std::string& name, float value) {
        const std::string from = "uniform float " + name + ";\n";
        const std::size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), "const float " + name + " = " + (value > 0.5f ? "1.0" : "0.0") + ";\n");
    };
    std::string text = ComposeFragment(fragmentShaderCode);
    constant(text, "Scope", kScopeOf[k]);
    if (kSourceOf[k] >= 0.0f) constant(text, "Mask_Source", kSourceOf[k]);
    constant(text, "Studio_3D", 0.0f);
    return text;
}

ffglex::FFGLShader& FXBase::MainProgram(MainTarget target) {
    const int k = ScopeProgramIndex();
    if (k < 0 || !scopeMain_[k].IsReady() || !scopeMainWarm_[k][target == MainTarget::Host ? 0 : 1]) return shader;
    return scopeMain_[k];
}

VariantInputs FXBase::Variant(GLuint inputTexture, float maxU, float maxV) const {
    VariantInputs in;
    in.input = inputTexture;
    in.maxU = maxU;
    in.maxV = maxV;
    in.maskField = fields_.MaskFieldTexture();
    in.motionField = usesMotionField ? fields_.MotionFieldTexture() : 0;
    in.physField = fields_.PhysFieldTexture();
    in.fieldTexelX = fields_.FieldTexelX();
    in.fieldTexelY = fields_.FieldTexelY();
    // The pre and state passes run before the main pass counts a bar.
    in.beatClock = barCount + barPhase;
    return in;
}

void FXBase::Blit(const FrameSizes& sizes) {
    const RenderTarget* scaled = PoolTarget(scaledOutput_);
    glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
    DrawBound(false, blitShader_, quad, {{"src", scaled->texture, 0}}, [](ffglex::FFGLShader&) {});
}

DebrisFrame FXBase::DebrisInputs(const FrameSizes& sizes) const {
    DebrisFrame f;
    f.amount = ReadParamOr("Debris", 0.0f);
    f.collide = ReadParamOr("Collide", 1.0f);
    f.ground = ReadParamOr("Ground", 1.0f);
    f.inertia = ReadParamOr("Inertia", 1.0f);
    f.material = ReadParamOr("Material", 0.0f);
    f.autoMaterialPreset = autoMaterialPreset;
    f.stepDt = stepDt;
    f.usesMotionField = usesMotionField;
    f.maskField = fields_.MaskFieldTexture();
    f.motionField = fields_.MotionFieldTexture();
    f.physField = fields_.PhysFieldTexture();
    f.hostX = sizes.hostX;
    f.hostY = sizes.hostY;
    f.hostW = sizes.hostW;
    f.hostH = sizes.hostH;
    return f;
}

void FXBase::DebrisStage(const FrameSizes& sizes) { debris_.Run(DebrisInputs(sizes), quad); }

// --- Warm-up -----------------------------------------------------------------------------------------

namespace {
// The render scale options: "Auto", "Full", "75%", "50%".
constexpr float kScaleOptions[4] = {0.0f, 1.0f, 2.0f, 3.0f};
// Frames before the warm-up starts: the first frame already pays for its own targets and code.
constexpr int kWarmFirstFrame = 2;
// Steps: the blit's start, every scale's targets and the scope programs' starts create objects;
// then the warm draws.
constexpr int kFXCreatingSteps = 8;
constexpr int kFXWarmSteps = 20;
// Scope and Mask_Source values of the main program's warm draws (steps 11 to 13): "Full Frame"
// (whatever the source), then "Person" with either source.
constexpr float kScopeSource[3][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}};
}  // namespace

void FXBase::WarmUp(const FrameSizes& sizes, const FFGLTextureStruct& input, GLuint inputTexture, float maxU,
                    float maxV) {
    // A new host size calls for targets of new sizes: they are prepared again.
    if (sizes.hostW != warmHostW_ || sizes.hostH != warmHostH_) {
        if (warmHostW_ != 0) {
            for (PoolHandle& h : warmScaled_) PoolRelease(h);
            warmStep_ = 0;
            warmDone_ = false;
            debris_.RestartWarmUp();
        }
        warmHostW_ = sizes.hostW;
        warmHostH_ = sizes.hostH;
    }
    if (warmDone_ || ++warmFrames_ < kWarmFirstFrame) return;
    // Everything that creates an object comes first, then the warm draws, which create none.
    const DebrisFrame debris = DebrisInputs(sizes);
    auto ownSteps = [&](int end) {
        while (warmStep_ < end) {
            bool waiting = false;
            const bool worked = WarmStep(warmStep_, sizes, input, inputTexture, maxU, maxV, &waiting);
            if (waiting) return true;
            ++warmStep_;
            if (worked) return true;
        }
        return false;
    };
    if (debris_.WarmNext(sizes.renderW, sizes.renderH, debris, quad, false) || ownSteps(kFXCreatingSteps) ||
        debris_.WarmNext(sizes.renderW, sizes.renderH, debris, quad, true) || ownSteps(kFXWarmSteps))
        return;
    warmDone_ = true;
}

bool FXBase::WarmStep(int step, const FrameSizes& sizes, const FFGLTextureStruct& input, GLuint inputTexture,
                      float maxU, float maxV, bool* waiting) {
    switch (step) {
    case 0:
        return !blitFailed_ && !blitShader_.IsReady() && !blitShader_.IsStarted() &&
               blitShader_.Start(glsl::kPassVertex, kBlitFragment, "blit");
    case 1:
    case 2:
    case 3:
    case 4: {
        // Each render scale's targets: the pooled one at its render size, the stabilised pair.
        const int k = step - 1;
        const FrameSizes other = ComputeFrameSizes(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH,
                                                   kScaleOptions[k], currentViewport.width,
                                                   currentViewport.height, genericInertia);
        bool worked = fields_.PrepareStabilised(k, input, other.scale, other.renderW, other.renderH);
        const RenderTarget* held = PoolTarget(warmScaled_[k]);
        if (!held || held->width != other.renderW || held->height != other.renderH)
            worked = PoolAcquire(warmScaled_[k], other.renderW, other.renderH) || worked;
        return worked;
    }
    case 5:
    case 6:
    case 7: {
        ffglex::FFGLShader& program = scopeMain_[step - 5];
        if (program.IsReady() || program.IsStarted()) return false;
        return program.Start(ffglqs::EffectVertexShader(), ScopeProgramText(step - 5), "main");
    }
    case 8: {
        // The main program drawn into the effect layer (or any pooled target: they share a format).
        if (!CanWarmOwnTarget(sizes)) return false;
        MainPass(sizes, MainTarget::EffectLayer, inputTexture, maxU, maxV, true, &shader);
        glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
        return true;
    }
    case 9: {
        // The blit's first draw, from a scaled output ("50%") into the host's framebuffer.
        const RenderTarget* from = PoolTarget(warmScaled_[3]);
        if (!from || !WarmProgram(blitShader_, waiting)) return false;
        DrawBound(true, blitShader_, quad, {{"src", from->texture, 0}}, [](ffglex::FFGLShader&) {});
        glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
        return true;
    }
    case 10:
        // Drivers that fold the values of uniforms deciding a branch into the code they build
        // build it again for a new value: the mask pass with every mask mode, the main program
        // with every Scope and Mask_Source.
        fields_.WarmMaskModes(inputTexture, maxU, maxV, ReadFieldParams(*this), stepDt, quad);
        glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
        return true;
    case 11:
    case 12:
    case 13: {
        float scope = 0.0f, source = 0.0f;
        if (!ReadParam("Scope", &scope) || !ReadParam("Mask_Source", &source)) return false;
        const float* warmValues = kScopeSource[step - 11];
        glUseProgram(shader.GetGLID());
        shader.Set("Scope", warmValues[0]);
        shader.Set("Mask_Source", warmValues[1]);
        MainPass(sizes, MainTarget::Host, inputTexture, maxU, maxV, true, &shader);
        glUseProgram(shader.GetGLID());
        shader.Set("Scope", scope);
        shader.Set("Mask_Source", source);
        glUseProgram(0);
        glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
        return true;
    }
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19: {
        // Each scope program collected and drawn once into the host's framebuffer, then each into
        // the effect layer (every own target has its format), one draw a frame: drivers build the
        // code of such a large program at its first draw for each kind of framebuffer. From then
        // on the frames with that kind of framebuffer use it.
        const int k = (step - 14) % kScopePrograms;
        const bool own = step >= 14 + kScopePrograms;
        ffglex::FFGLShader& program = scopeMain_[k];
        if (scopeMainWarm_[k][own ? 1 : 0] || (!program.IsReady() && !program.IsStarted())) return false;
        if (!program.IsReady()) {
            if (!WarmProgram(program, waiting)) return false;
            if (!program.Compile(ffglqs::EffectVertexShader(), ScopeProgramText(k), "main")) {
                program.FreeGLResources();
                return false;
            }
        }
        if (own && !CanWarmOwnTarget(sizes)) return false;
        MainPass(sizes, own ? MainTarget::EffectLayer : MainTarget::Host, inputTexture, maxU, maxV, true, &program);
        scopeMainWarm_[k][own ? 1 : 0] = true;
        glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
        return true;
    }
    default:
        return false;
    }
}

bool FXBase::CanWarmOwnTarget(const FrameSizes& sizes) const {
    const RenderTarget* layer = debris_.EffectLayer();
    return layer && layer->Exists() && layer->width == sizes.renderW && layer->height == sizes.renderH;
}

}  // namespace zirod
