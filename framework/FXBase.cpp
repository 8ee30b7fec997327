#include "framework/FXBase.h"

#include <algorithm>
#include <cmath>
#include <optional>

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

// Within a frame a unit keeps its texture until the frame ends (ffgl/Scoped.h).
void UnbindUnit(GLuint unit) {
    if (ffglex::tFrame.inFrame) return;
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
}
void BindUnit(GLuint unit, GLuint texture) { ffglex::BindTextureOnUnit(unit, texture); }
}  // namespace

const char* FXBase::BlitFragment() { return kBlitFragment; }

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

void FXBase::EnableQuietTiles(std::string quietSource, LookReachFn reach, std::vector<std::string> foldConstants) {
    quietSourceText_ = std::move(quietSource);
    lookReach_ = std::move(reach);
    foldConstants_ = std::move(foldConstants);
}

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
    if (lookReach_ && !quietSourceText_.empty()) {
        quietFragmentText = ComposeQuietText(effectSource, quietSourceText_, flags);
        ComposeFlags still = flags;
        still.genericInertia = false;
        stillQuietFragmentText = ComposeQuietText(effectSource, quietSourceText_, still);
    }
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
    // With a compile thread the tiles' programs and the quiet one start now, so that the first
    // frame can hand their draws over with its own and the next frames draw tiled
    // (HandFirstTiles).
    if (ok && compileThread_ && lookReach_) {
        tiles_.Start();
        StartQuietProgram(0);
    }
    return ok ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

void FXBase::Clean() {
    fields_.Clean();
    stateShader_.FreeGLResources();
    preShader_.FreeGLResources();
    blitShader_.FreeGLResources();
    for (auto& program : scopeMain_) program.FreeGLResources();
    for (auto& warm : scopeMainWarm_) warm[0] = warm[1] = false;
    for (auto& program : foldedMain_) program.FreeGLResources();
    for (auto& warm : foldedMainWarm_) warm[0] = warm[1] = false;
    for (int kind = 0; kind < kQuietPrograms; ++kind) {
        quietMain_[kind].FreeGLResources();
        quietWarm_[kind][0] = quietWarm_[kind][1] = false;
    }
    stillQuietThisFrame_ = false;
    foldedThisFrame_ = -1;
    generalWarm_[0] = generalWarm_[1] = false;
    tilesWarm_ = false;
    tiles_.Clean();
    history_.Clean();
    preState_.Clean();
    passQueries_.Release();
    perf_.Release();
    debris_.Clean();
    PoolRelease(scaledOutput_);
    for (PoolHandle& h : warmScaled_) PoolRelease(h);
    scaledOutputW_ = scaledOutputH_ = 0;
    blitFailed_ = false;
    warmFrames_ = 0;
    firstFrameHanded_ = false;
    firstTiles_ = FirstTiles{};
    warmHostW_ = warmHostH_ = 0;
    warmPlan_.Restart();
    // Last: the programs above were given back first, so the thread has nothing of ours left.
    compiler::CompileThread::Release(compileThread_);
    compileThread_ = nullptr;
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
    // The per-frame sequence gave the general program its uniforms when it was compiled by then.
    generalHadUniforms_ = shader.IsReady();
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

    // The first frame hands the compile thread every draw it is about to make, all at once.
    if (!firstFrameHanded_) HandFirstFrame(sizes, input, maxU, maxV, fieldParams);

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
    const bool tiled = ClassifyTiles(sizes, target, currentInput, currentInput == input.Handle, maxU, maxV);
    MainPass(sizes, target, currentInput, maxU, maxV, tiled);

    // Stage 6, "blit".
    BeginPassTimer(6);
    if (target == MainTarget::ScaledOutput) Blit(sizes);

    // Stage 7, "debris".
    BeginPassTimer(7);
    if (target == MainTarget::EffectLayer) DebrisStage(sizes);

    // Work a later parameter change would otherwise pay for in its frame.
    WarmUp(sizes, input, maxU, maxV);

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

void FXBase::PrepareFirstGrid(const FrameSizes& sizes, MainTarget target) {
    // The first frame makes a grid of its size ahead of the warm-up, which makes the rest, so that
    // every frame drawn in one piece has a grid bound (fxTileMode 0 reads none of it): drivers
    // build other code for an empty unit, and the next frame would build it again. Before any
    // unit is bound: making a texture unbinds the active one.
    if (!lookReach_ || tiles_.AnyClassTexture()) return;
    int gridW = 0, gridH = 0;
    float resW = 0.0f, resH = 0.0f;
    TargetSize(sizes, target, &gridW, &gridH, &resW, &resH);
    tiles_.PrepareGrids(gridW, gridH);
}

void FXBase::MainPass(const FrameSizes& sizes, MainTarget target, GLuint inputTexture, float maxU, float maxV,
                      bool tiled, bool warm, ffglex::FFGLShader* program) {
    ffglex::FFGLShader& main = program ? *program : MainProgram(target);
    if (!tiled && !warm) PrepareFirstGrid(sizes, target);
    const RenderTarget* own = nullptr;
    if (target == MainTarget::ScaledOutput) own = PoolTarget(scaledOutput_);
    if (target == MainTarget::EffectLayer) own = debris_.EffectLayer();

    // Drawing into one of our targets saves and restores the host's framebuffer bindings.
    std::optional<ffglex::ScopedFBOBinding> ownTarget;
    if (own) {
        ownTarget.emplace(own->framebuffer);
        if (!warm) {
            glViewport(0, 0, own->width, own->height);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    }
    if (warm) SetWarmViewport();

    BindUnit(kUnitInput, inputTexture);
    BindUnit(kUnitMask, fields_.MaskFieldTexture());
    if (usesMotionField) BindUnit(kUnitMotion, fields_.MotionFieldTexture());
    BindUnit(kUnitPhys, fields_.PhysFieldTexture());
    const bool inertiaBound = genericInertia && sizes.inertiaPreWanted;
    if (inertiaBound) BindUnit(kUnitInertia, fields_.InertiaFieldTexture());
    const bool revealBound = motionReveal && fields_.RevealFieldTexture() != 0;
    if (revealBound) BindUnit(kUnitReveal, fields_.RevealFieldTexture());
    // The tiled programs always read a class grid, so drivers build their code for one.
    int tw = 0, th = 0;
    float resW = 0.0f, resH = 0.0f;
    TargetSize(sizes, target, &tw, &th, &resW, &resH);
    const GLuint tileClass = tiled ? tiles_.ClassTexture(tw, th) : tiles_.AnyClassTexture();
    // The window rectangle the main programs compute each pixel's coordinate in.
    const int px0 = own ? 0 : sizes.hostX, py0 = own ? 0 : sizes.hostY;
    if (tileClass) BindUnit(kTileClassUnit, tileClass);
    // A warm draw leaves the bar clock alone.
    const float beat = warm ? barCount + barPhase : UpdateBeatClock();

    // Binds `p` with this frame's uniforms. The general program has the standard and parameter
    // ones from the start of the frame when it was compiled by then; every other one, and a general
    // program compiled within this frame, gets them here.
    auto use = [&](ffglex::FFGLShader& p) {
        glUseProgram(p.GetGLID());
        if (&p != &shader || warm || !generalHadUniforms_) {
            SendDefaultUniforms(p);
            SendParams(p);
        }
        p.SetInt("inputTexture", kUnitInput);
        p.Set("maxUV", maxU, maxV);
        ffglqs::SendPixelCoordinate(p, px0, py0, tw, th, maxU, maxV);
        p.Set("fieldTexel", 1.0f / static_cast<float>(sizes.fieldW), 1.0f / static_cast<float>(sizes.fieldH));
        if (own) p.Set("resolution", static_cast<float>(own->width), static_cast<float>(own->height));
        p.SetInt("maskField", kUnitMask);
        p.Set("beatClock", beat);
        if (usesMotionField) p.SetInt("motionField", kUnitMotion);
        p.SetInt("physField", kUnitPhys);
        if (genericInertia) {
            if (inertiaBound) p.SetInt("inertiaField", kUnitInertia);
            p.Set("fxInertiaPre", inertiaBound ? 1.0f : 0.0f);
        }
        if (revealBound) p.SetInt("revealField", kUnitReveal);
        if (historyCount > 0) history_.BindForMain(p, historyCount, hostTime);
        if (stateEnabled) preState_.BindStateForMain(p);
        if (preEnabled) preState_.BindPreForMain(p);
        p.SetInt("fxTileClass", static_cast<int>(kTileClassUnit));
        glActiveTexture(GL_TEXTURE0);
    };
    // No program (a compile that failed) draws nothing rather than leave an error.
    if (!main.IsReady()) {
        glUseProgram(0);
    } else if (warm) {
        use(main);
        if (main.WarmDrawHere(quad.VertexArray(), quad.kVertices)) quad.Draw();
    } else {
        // While the fold constants hold, the live and quiet tiles draw with the programs built
        // with them as constants.
        const bool folded = tiled && foldedThisFrame_ >= 0;
        ffglex::FFGLShader& live = folded ? foldedMain_[foldedThisFrame_] : main;
        use(live);
        BeforeMainDraw();
        live.AwaitHandedDraws();
        if (tiled) {
            ffglex::FFGLShader& quiet = quietMain_[folded ? 2 : 0];
            QuietTiles::DrawTiles(live, 1, tw, th, quad);
            // Quiet tiles where nothing moves the look draw with the still quiet program when it
            // may draw this frame, the others with the quiet program.
            use(quiet);
            quiet.AwaitHandedDraws();
            QuietTiles::DrawTiles(quiet, stillQuietThisFrame_ ? 4 : 2, tw, th, quad);
            if (stillQuietThisFrame_) {
                use(quietMain_[1]);
                QuietTiles::DrawTiles(quietMain_[1], 3, tw, th, quad);
            }
        } else {
            quad.Draw();
        }
        AfterMainDraw();
        if (&main == &shader) generalWarm_[own ? 1 : 0] = true;
    }

    if (preEnabled) UnbindUnit(kPreUnit);
    if (stateEnabled) UnbindUnit(kStateUnit);
    if (historyCount > 0) EchoHistory::UnbindFromMain();
    if (tileClass) UnbindUnit(kTileClassUnit);
    UnbindUnit(kUnitPhys);
    if (revealBound) UnbindUnit(kUnitReveal);
    if (inertiaBound) UnbindUnit(kUnitInertia);
    if (usesMotionField) UnbindUnit(kUnitMotion);
    UnbindUnit(kUnitMask);
    UnbindUnit(kUnitInput);
    if (!ffglex::tFrame.inFrame) glUseProgram(0);
}

void FXBase::TargetSize(const FrameSizes& sizes, MainTarget target, int* w, int* h, float* resW, float* resH) const {
    const RenderTarget* own = nullptr;
    if (target == MainTarget::ScaledOutput) own = PoolTarget(scaledOutput_);
    if (target == MainTarget::EffectLayer) own = debris_.EffectLayer();
    *w = own ? own->width : sizes.hostW;
    *h = own ? own->height : sizes.hostH;
    // Into the host's framebuffer the programs keep the `resolution` of the stored viewport.
    *resW = own ? static_cast<float>(own->width) : static_cast<float>(currentViewport.width);
    *resH = own ? static_cast<float>(own->height) : static_cast<float>(currentViewport.height);
}

TileFrame FXBase::TileFrameFor(const FrameSizes& sizes, MainTarget target, GLuint inputTexture, float maxU,
                               float maxV, int scopeProgram) const {
    TileFrame f;
    f.input = inputTexture;
    f.maxU = maxU;
    f.maxV = maxV;
    float resW = 0.0f, resH = 0.0f;
    TargetSize(sizes, target, &f.width, &f.height, &resW, &resH);
    f.maskSource = scopeProgram == 2 ? 1 : 0;
    f.lumaKey = ReadParamOr("Luma_Key", 0.12f);
    f.reach = lookReach_(*this, resW, resH);
    // The framework's own reach: generic inertia moves the look's coordinate by up to 0.02 x
    // Inertia in uv (effect_main_wrapper.glsl); two target pixels cover the rounding of a pixel's
    // coordinate and of the tile edges.
    const float inertia = genericInertia ? 0.0201f * std::max(0.0f, ReadParamOr("Inertia", 1.0f)) : 0.0f;
    f.reach.radiusX = std::fabs(f.reach.radiusX) + inertia + 2.0f / static_cast<float>(std::max(f.width, 1));
    f.reach.radiusY = std::fabs(f.reach.radiusY) + inertia + 2.0f / static_cast<float>(std::max(f.height, 1));
    // The displacement is the nine-tap low-pass of the physics field's ba within 0.04 of the
    // picture's height (x scaled by the aspect ratio), and nothing at all up to a length of 0.0015
    // (effect_main_wrapper.glsl): a limit a little below that leaves room for rounding. Without
    // generic inertia, or with Inertia at 0, nothing moves the look; at the sizes that read the
    // pre-filtered field instead, every tile counts as moving. The field is bound either way, so
    // the cover pass always draws with the same textures.
    f.physField = fields_.PhysFieldTexture();
    f.stillLimit = kNeverMoves;
    if (genericInertia && ReadParamOr("Inertia", 1.0f) > 0.0f) {
        f.stillLimit = sizes.inertiaPreWanted ? -1.0f : 0.0014f;
        f.stillReachX = 0.04f * resH / std::max(resW, 1.0f) + 2.0f / static_cast<float>(std::max(f.width, 1));
        f.stillReachY = 0.04f + 2.0f / static_cast<float>(std::max(f.height, 1));
    }
    return f;
}

bool FXBase::ClassifyTiles(const FrameSizes& sizes, MainTarget target, GLuint inputTexture, bool hostInput,
                           float maxU, float maxV) {
    // "Full Frame" shows the look everywhere; the general program (Studio 3D on, first frames) is
    // drawn in one piece.
    const int k = ScopeProgramIndex();
    if (!lookReach_ || k < 1 || &MainProgram(target) != &scopeMain_[k]) return false;
    const int own = target == MainTarget::Host ? 0 : 1;
    const bool warmed = quietWarm_[0][own] && tilesWarm_;
    // Until the warm-up has drawn them with every input, the tiles' programs draw into the host's
    // framebuffer as the first frame handed them over, once those draws are made.
    const bool asFirst = !warmed && own == 0 && firstTiles_.scopeProgram == k &&
                         firstTiles_.hostInput == hostInput && tiles_.HandedDrawsMade() &&
                         quietMain_[0].HandedDrawsMade();
    if (!quietMain_[0].IsReady() || !tiles_.Ready() || !(warmed || asFirst)) return false;
    // A 2 x 2 block of pixels, whose neighbours' values the driver reads for its texture reads,
    // lies within one tile only when the target's origin is even.
    if (target == MainTarget::Host && ((sizes.hostX | sizes.hostY) & 1)) return false;
    const TileFrame f = TileFrameFor(sizes, target, inputTexture, maxU, maxV, k);
    if (!std::isfinite(f.reach.trailX) || !std::isfinite(f.reach.trailY) || !std::isfinite(f.reach.radiusX) ||
        !std::isfinite(f.reach.radiusY) || !tiles_.HasGrids(f.width, f.height))
        return false;
    // The cover pass reads the input's first level; a host texture whose filter reads others (or
    // starts elsewhere) is drawn in one piece.
    // The host's texture is the host's to set up, so its filter is asked for (on unit 0, which the
    // passes leave active; each pass binds what it reads).
    if (hostInput) {
        GLint minFilter = 0, baseLevel = 0;
        ffglex::BindTextureOnUnit(0, inputTexture);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &baseLevel);
        if ((minFilter != GL_LINEAR && minFilter != GL_NEAREST) || baseLevel != 0) return false;
    }
    const bool classified = tiles_.Classify(f, quad);
    // An effect without fold constants has no folded programs: its own stand in for them.
    const bool folding = !foldConstants_.empty();
    const bool holds = classified && f.reach.constantsHold &&
                       (!folding || (foldedMain_[k].IsReady() && foldedMainWarm_[k][own] && quietMain_[2].IsReady() &&
                                     quietWarm_[2][own]));
    foldedThisFrame_ = holds && folding ? k : -1;
    stillQuietThisFrame_ = holds && f.stillLimit >= 0.0f && quietMain_[1].IsReady() && quietWarm_[1][own];
    glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
    return classified;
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

namespace {
// `name`'s uniform declaration in a composed text becomes a constant of `value` (0 or 1).
void MakeConstant(std::string& text, const std::string& name, float value) {
    const std::string from = "uniform float " + name + ";\n";
    const std::size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), "const float " + name + " = " + (value > 0.5f ? "1.0" : "0.0") + ";\n");
}
}  // namespace

std::string FXBase::ScopeProgramText(int k, bool folded) const {
    // Drawn tile by tile, the look learns from the tile vertex shader what can show on its tile.
    std::string text = WithTileValueInputs(ComposeFragment(fragmentShaderCode));
    MakeConstant(text, "Scope", kScopeOf[k]);
    if (kSourceOf[k] >= 0.0f) MakeConstant(text, "Mask_Source", kSourceOf[k]);
    MakeConstant(text, "Studio_3D", 0.0f);
    if (folded)
        for (const std::string& name : foldConstants_) MakeConstant(text, name, 0.0f);
    return text;
}

std::string FXBase::QuietProgramText(int kind) const {
    std::string text = WithTileValueInputs(ComposeFragment(kind == 1 ? stillQuietFragmentText : quietFragmentText));
    MakeConstant(text, "Studio_3D", 0.0f);
    if (kind != 0)
        for (const std::string& name : foldConstants_) MakeConstant(text, name, 0.0f);
    return text;
}

const char* FXBase::QuietRole(int kind) {
    return kind == 1 ? "main still quiet" : (kind == 2 ? "main folded quiet" : "main quiet");
}

bool FXBase::CollectQuietProgram(int kind) {
    ffglex::FFGLShader& program = quietMain_[kind];
    if (program.IsReady()) return true;
    if (program.Compile(TileVertexText(), QuietProgramText(kind), QuietRole(kind))) return true;
    program.FreeGLResources();
    return false;
}

ffglex::FFGLShader& FXBase::MainProgram(MainTarget target) {
    const int k = ScopeProgramIndex();
    const int kind = target == MainTarget::Host ? 0 : 1;
    // A built program not warmed for this kind of framebuffer still draws while the general one
    // has not drawn into it either: whichever draws first builds its code in that frame.
    if (k >= 0 && scopeMain_[k].IsReady() && (scopeMainWarm_[k][kind] || !generalWarm_[kind])) return scopeMain_[k];
    if (shader.IsReady()) return shader;
    // Nothing usable yet: the frame compiles what it draws, the built program when there is one.
    if (k >= 0 && CollectScopeProgram(k)) return scopeMain_[k];
    CollectGeneralProgram();
    return shader;
}

bool FXBase::CompileMainProgram() {
    // The first of the set-up: from here on the programs started ahead compile on the thread.
    if (!compileThread_) compileThread_ = compiler::CompileThread::Acquire();
    // The first frames draw with the program built for the Scope / Mask_Source in use when there
    // is one (the same pictures for less code); the warm-up starts the general program.
    const int k = ScopeProgramIndex();
    // Whether the driver's cache holds this version's first frame is asked while GL
    // initialisation goes on (HandFirstFrame).
    if (compileThread_)
        compileThread_->ProbeCache(std::to_string(std::hash<std::string>()(k >= 0 ? ScopeProgramText(k) : GetFragmentText())));
    return k >= 0 ? CollectScopeProgram(k) : CollectGeneralProgram();
}

bool FXBase::CollectScopeProgram(int k, bool folded) {
    ffglex::FFGLShader& program = folded ? foldedMain_[k] : scopeMain_[k];
    if (program.IsReady()) return true;
    if (program.Compile(TileVertexText(), ScopeProgramText(k, folded), folded ? "main folded" : "main")) return true;
    program.FreeGLResources();
    return false;
}

bool FXBase::CollectGeneralProgram() {
    return shader.IsReady() || shader.Compile(ffglqs::EffectVertexShader(), GetFragmentText(), "main");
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

}  // namespace zirod
