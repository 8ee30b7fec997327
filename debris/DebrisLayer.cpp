// The debris passes. Each state pass recomputes the whole update of its piece from the same old
// state and keeps one quarter of it, so the simulation needs no multiple render targets and no
// readback; the atlas and draw passes follow, as in FXBase, through the shared pass helpers.
#include "debris/DebrisLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ffgl/Scoped.h"

namespace zirod {

namespace glsl {
extern const char* const kDebrisState;
extern const char* const kDebrisAtlas;
extern const char* const kDebrisDraw;
extern const char* const kDebrisBin;
extern const char* const kDebrisUncovered;
extern const char* const kDebrisReach;
extern const char* const kDebrisView;
}  // namespace glsl

namespace {

void ClearTarget(const RenderTarget& t) {
    ffglex::ScopedFBOBinding bind(t.framebuffer);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Units of the state pass: the effect layer, the old state and the fields.
constexpr GLuint kStateUnitFx = 0, kStateUnitS0 = 1, kStateUnitS1 = 2, kStateUnitS2 = 3, kStateUnitPhys = 4,
                 kStateUnitField = 5, kStateUnitMotion = 6, kStateUnitS3 = 7;

}  // namespace

DebrisLayer::Sources DebrisLayer::DefaultSources() {
    return {glsl::kDebrisState, glsl::kDebrisAtlas, glsl::kDebrisDraw, glsl::kDebrisBin, glsl::kDebrisUncovered,
            glsl::kDebrisView};
}

namespace {
// `text` with `insert` placed right after its #version line.
std::string AfterVersion(const char* text, const std::string& insert) {
    const std::string whole = text ? text : "";
    const std::size_t eol = whole.find('\n');
    if (eol == std::string::npos) return whole;  // no #version line: the compile fails as it stands
    return whole.substr(0, eol + 1) + insert + whole.substr(eol + 1);
}
}  // namespace

namespace {
// A GLSL float literal that reads back as exactly `v`.
std::string GlslFloat(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    std::string literal = text;
    if (literal.find_first_of(".en") == std::string::npos) literal += ".0";
    return literal;
}

std::size_t PresetIndex(const DebrisPreset& p) { return static_cast<std::size_t>(&p - kDebrisPresets.data()); }
}  // namespace

std::string DebrisLayer::DrawText(const char* draw, const DebrisPreset& p) {
    return AfterVersion(draw, "#define DEBRIS_SHAPE " + std::to_string(std::clamp(p.mShape, 0, kDebrisShapes - 1)) +
                                  "\n#define DEBRIS_ADDITIVE " + GlslFloat(p.mAdditive) + "\n#define DEBRIS_QUANT " +
                                  GlslFloat(p.mQuant) + "\n");
}

std::string DebrisLayer::ViewText(const char* view) { return AfterVersion(view, glsl::kDebrisReach); }

void DebrisLayer::FreePrograms() {
    stateShader_.FreeGLResources();
    for (auto& draw : drawShaders_) draw.FreeGLResources();
    atlasShader_.FreeGLResources();
    viewShader_.FreeGLResources();
    binShader_.FreeGLResources();
    uncoveredShader_.FreeGLResources();
}

bool DebrisLayer::CompilePrograms() {
    if (ProgramsReady()) return true;
    if (compileFailed_) return false;
    bool ok = CompilePass(stateShader_, sources_.state, "debris state");
    for (std::size_t k = 0; ok && k < kDebrisPresets.size(); ++k)
        ok = sources_.draw &&
             CompilePass(drawShaders_[k], DrawText(sources_.draw, kDebrisPresets[k]).c_str(), "debris draw");
    ok = ok && CompilePass(atlasShader_, sources_.atlas, "debris atlas") && sources_.view &&
         CompilePass(viewShader_, ViewText(sources_.view).c_str(), "debris view") &&
         CompilePass(binShader_, sources_.bin, "debris bin") &&
         CompilePass(uncoveredShader_, sources_.uncovered, "debris uncovered");
    if (!ok) {
        // All or nothing, and no retry until GL de-initialisation.
        FreePrograms();
        compileFailed_ = true;
    }
    return ok;
}

void DebrisLayer::ReleaseTargets() {
    for (auto& pair : state_) {
        pair[0].Release();
        pair[1].Release();
    }
    atlas_[0].Release();
    atlas_[1].Release();
    view_.Release();
    index_ = 0;
}

bool DebrisLayer::CreateTargets() {
    if (atlas_[1].Exists()) return true;  // created once; a size change keeps the live pieces
    bool ok = true;
    for (auto& pair : state_)
        for (auto& t : pair) ok = ok && t.Create(kDebrisPieces, 1, GL_RGBA32F);
    for (auto& t : atlas_) ok = ok && t.Create(kDebrisAtlasW, kDebrisAtlasH, GL_RGBA8);
    ok = ok && view_.Create(kDebrisPieces, kDebrisViewRows, GL_RGBA32F);
    if (!ok) {
        ReleaseTargets();
        return false;
    }
    // Transparent black everywhere: every piece starts as a dead slot, every tile empty.
    for (auto& pair : state_)
        for (auto& t : pair) ClearTarget(t);
    for (auto& t : atlas_) ClearTarget(t);
    ClearTarget(view_);
    index_ = 0;
    return true;
}

bool DebrisLayer::Setup(int w, int h, int hostW, int hostH) {
    if (w <= 0 || h <= 0 || hostW <= 0 || hostH <= 0) return false;
    if (!CompilePrograms()) {
        // The layer is off until Clean: what the warm-up created for it is given back.
        ReleaseTargets();
        bins_.Release();
        PoolRelease(effectLayer_);
        return false;
    }
    if (!PoolAcquire(effectLayer_, w, h)) return false;
    if (!CreateTargets()) return false;
    if (!EnsureTarget(bins_, (hostW + kDebrisTile - 1) / kDebrisTile, (hostH + kDebrisTile - 1) / kDebrisTile,
                      GL_RGBA32UI))
        return false;
    layerW_ = w;
    layerH_ = h;
    return true;
}

void DebrisLayer::Run(const DebrisFrame& f, const ffglex::FFGLScreenQuad& quad) {
    const RenderTarget* layer = EffectLayer();
    if (!layer || !layer->Exists() || !atlas_[1].Exists() || !ProgramsReady()) return;
    // The bins must cover the viewport drawn into; Setup sized them for it.
    if (bins_.width * kDebrisTile < f.hostW || bins_.height * kDebrisTile < f.hostH) return;

    clock_.Advance(f.stepDt);
    const int presetIndex = SelectDebrisPreset(f.material, f.autoMaterialPreset);
    lastPreset_ = presetIndex;
    const DebrisPreset& p = kDebrisPresets[static_cast<std::size_t>(presetIndex)];

    for (int stage = 0; stage < 4; ++stage) StatePass(stage, f, p, false, quad);
    // The atlas reads the state just written, before the shared index flips.
    AtlasPass(false, quad);
    index_ = 1 - index_;
    // What each piece looks like from the camera, once per piece for the bins and the draw.
    ViewPass(f, p, false, quad);
    // The pieces each tile of the output may show, so the draw tests a few pieces per pixel
    // instead of all of them.
    BinPass(f, false, quad);
    // The final picture, into the host's framebuffer (bound again after the main pass).
    glViewport(f.hostX, f.hostY, f.hostW, f.hostH);
    FinalDraws(f, p, false, quad);
}

// --- The passes, for a frame or as warm draws ----------------------------------------------------------

float DebrisLayer::Aspect() const {
    const RenderTarget* layer = EffectLayer();
    return static_cast<float>(layer->width) / static_cast<float>(layer->height);
}

void DebrisLayer::StatePass(int stage, const DebrisFrame& f, const DebrisPreset& p, bool warm,
                            const ffglex::FFGLScreenQuad& quad) {
    const int cur = index_, next = 1 - index_;
    const GLuint motion = f.usesMotionField ? f.motionField : f.maskField;
    const float aspect = Aspect();
    RunOrWarmPass(warm, stateShader_, state_[stage][next], quad,
                  {{"fxTex", EffectLayer()->texture, kStateUnitFx},
                   {"s0Tex", state_[0][cur].texture, kStateUnitS0},
                   {"s1Tex", state_[1][cur].texture, kStateUnitS1},
                   {"s2Tex", state_[2][cur].texture, kStateUnitS2},
                   {"physTex", f.physField, kStateUnitPhys},
                   {"fieldTex", f.maskField, kStateUnitField},
                   {"motionTex", motion, kStateUnitMotion},
                   {"s3Tex", state_[3][cur].texture, kStateUnitS3}},
                  [&](ffglex::FFGLShader& s) {
                      s.Set("useMotion", f.usesMotionField ? 1.0f : 0.0f);
                      s.Set("mCollide", f.collide * p.mCollide);
                      s.Set("mFloor", f.ground);
                      s.Set("dt", f.stepDt);
                      s.Set("amount", f.amount);
                      s.Set("inertia", f.inertia);
                      s.Set("seed", clock_.seed);
                      s.Set("stage", static_cast<float>(stage));
                      s.Set("aspect", aspect);
                      s.Set("mG", p.mG);
                      s.Set("mTau", p.mTau);
                      s.Set("mInherit", p.mInherit);
                      s.Set("mPop", p.mPop);
                      s.Set("mSpin", p.mSpin);
                      s.Set("mLife", p.mLife);
                      s.Set("mSizeMin", p.mSizeMin);
                      s.Set("mSizeMax", p.mSizeMax);
                      s.Set("mSpawn", p.mSpawn);
                      s.Set("mDrip", p.mDrip);
                      s.Set("mTurb", p.mTurb);
                      s.Set("mSizeBy", p.mSizeBy);
                      s.Set("mRest", p.mRest);
                      s.Set("mFric", p.mFric);
                  });
}

void DebrisLayer::AtlasPass(bool warm, const ffglex::FFGLScreenQuad& quad) {
    const int cur = index_, next = 1 - index_;
    const float aspect = Aspect();
    RunOrWarmPass(warm, atlasShader_, atlas_[next], quad,
                  {{"fxTex", EffectLayer()->texture, 0},
                   {"prevAtlas", atlas_[cur].texture, 1},
                   {"s0Tex", state_[0][next].texture, 2},
                   {"s2Tex", state_[2][next].texture, 3}},
                  [&](ffglex::FFGLShader& s) { s.Set("aspect", aspect); });
}

void DebrisLayer::ViewPass(const DebrisFrame& f, const DebrisPreset& p, bool warm, const ffglex::FFGLScreenQuad& quad) {
    const float aspect = Aspect();
    RunOrWarmPass(warm, viewShader_, view_, quad,
                  {{"atlasTex", atlas_[index_].texture, 0},
                   {"s0Tex", state_[0][index_].texture, 1},
                   {"s1Tex", state_[1][index_].texture, 2},
                   {"s2Tex", state_[2][index_].texture, 3},
                   {"s3Tex", state_[3][index_].texture, 4}},
                  [&](ffglex::FFGLShader& s) {
                      s.Set("lastDt", f.stepDt);
                      s.Set("aspect", aspect);
                      s.Set("ptime", clock_.seconds);
                      s.Set("mLife", p.mLife);
                      s.Set("mStretch", p.mStretch);
                      s.Set("mExpand", p.mExpand);
                      s.Set("mTwinkle", p.mTwinkle);
                      s.Set("mQuant", p.mQuant);
                      s.Set("mFlutA", p.mFlutA);
                      s.Set("mFlutW", p.mFlutW);
                      s.SetInt("mShape", std::clamp(p.mShape, 0, kDebrisShapes - 1));
                  });
}

void DebrisLayer::BinPass(const DebrisFrame& f, bool warm, const ffglex::FFGLScreenQuad& quad) {
    const float aspect = Aspect();
    RunOrWarmPass(warm, binShader_, bins_, quad, {{"viewTex", view_.texture, 0}}, [&](ffglex::FFGLShader& s) {
        s.Set("aspect", aspect);
        s.Set("outSize", static_cast<float>(f.hostW), static_cast<float>(f.hostH));
    });
}

void DebrisLayer::FinalDraws(const DebrisFrame& f, const DebrisPreset& p, bool warm,
                             const ffglex::FFGLScreenQuad& quad) {
    // First the effect layer alone everywhere, then the full draw, which leaves the tiles no piece
    // may touch as they are.
    const GLuint layer = EffectLayer()->texture;
    const float aspect = Aspect();
    DrawBound(warm, uncoveredShader_, quad, {{"fxTex", layer, 0}}, [](ffglex::FFGLShader&) {});
    DrawBound(warm, drawShaders_[PresetIndex(p)], quad,
              {{"fxTex", layer, 0},
               {"atlasTex", atlas_[index_].texture, 1},
               {"viewTex", view_.texture, 2},
               {"binTex", bins_.texture, 3}},
              [&](ffglex::FFGLShader& draw) {
                  draw.SetInt("binOrigin", f.hostX, f.hostY);
                  draw.Set("aspect", aspect);
              });
}

// --- Preparing ahead ---------------------------------------------------------------------------------

namespace {
// Steps of WarmNext: starting each program, creating the targets, then the warm draws: each
// program's first draw, then every preset's uniforms on the programs that take them.
constexpr int kOwnPrograms = 5;  // state, atlas, view, bin, uncovered; then one draw per shape
constexpr int kStartSteps = kOwnPrograms + kDebrisPresetCount;
constexpr int kTargetSteps = 3;
constexpr int kFirstDrawSteps = kOwnPrograms + kDebrisPresetCount;
constexpr int kAllSteps = kStartSteps + kTargetSteps + kFirstDrawSteps + kDebrisPresetCount;

}  // namespace

bool DebrisLayer::WarmNext(int w, int h, const DebrisFrame& f, const ffglex::FFGLScreenQuad& quad, bool draws) {
    if (compileFailed_ || w <= 0 || h <= 0 || f.hostW <= 0 || f.hostH <= 0) return false;
    const int end = draws ? kAllSteps : kStartSteps + kTargetSteps;
    while (warmStep_ < end) {
        bool waiting = false;
        const bool worked = WarmStep(warmStep_, w, h, f, quad, &waiting);
        // A program the driver is still compiling is warmed in a later frame.
        if (waiting) return true;
        ++warmStep_;
        if (worked) return true;
    }
    return false;
}

std::vector<zirod::WarmStep> DebrisLayer::WarmSteps(const WarmArgs* args, int firstPreset) {
    warmFirstPreset_ = firstPreset >= 0 && firstPreset < kDebrisPresetCount ? firstPreset : 0;
    static const char* const kOwnNames[kOwnPrograms] = {"state", "atlas", "view", "bin", "uncovered"};
    // Runs WarmNext's steps [first, last) in one frame; one that waits ends it, and the frame after
    // runs them again (those already done skip).
    auto run = [this, args](int first, int last) {
        return [this, args, first, last]() {
            const WarmArgs& a = *args;
            if (compileFailed_ || !a.quad || a.w <= 0 || a.h <= 0 || a.frame.hostW <= 0 || a.frame.hostH <= 0)
                return WarmResult::Skipped;
            WarmResult result = WarmResult::Skipped;
            for (int k = first; k < last; ++k) {
                bool waiting = false;
                const bool worked = WarmStep(k, a.w, a.h, a.frame, *a.quad, &waiting);
                if (waiting) return WarmResult::Waiting;
                if (worked) result = WarmResult::Worked;
            }
            return result;
        };
    };
    std::vector<zirod::WarmStep> steps;
    // Starting hands a text to the driver, which does the rest on its own threads where it can:
    // the five own programs in one frame, the material programs in two.
    steps.push_back({"debris: start own programs", true, run(0, kOwnPrograms), true});
    const int half = kOwnPrograms + (kStartSteps - kOwnPrograms) / 2;
    steps.push_back({std::string("debris: start draws ") + kDebrisPresets[WarmPreset(0)].name + " to " +
                         kDebrisPresets[WarmPreset(half - kOwnPrograms - 1)].name,
                     true, run(kOwnPrograms, half), true});
    steps.push_back({std::string("debris: start draws ") + kDebrisPresets[WarmPreset(half - kOwnPrograms)].name +
                         " to " + kDebrisPresets[WarmPreset(kStartSteps - kOwnPrograms - 1)].name,
                     true, run(half, kStartSteps), true});
    // The targets are allocations only: one frame for all three.
    steps.push_back({"debris: targets and effect layer", true, run(kStartSteps, kStartSteps + kTargetSteps)});
    const int firstDraw = kStartSteps + kTargetSteps;
    for (int k = 0; k < kOwnPrograms; ++k)
        steps.push_back({std::string("debris: first draw ") + kOwnNames[k], false, run(firstDraw + k, firstDraw + k + 1)});
    // Each material's first draw of its program, then its uniforms on every program that takes
    // them: one frame a material.
    for (int m = 0; m < kDebrisPresetCount; ++m) {
        const int draw = firstDraw + kOwnPrograms + m, uniforms = firstDraw + kFirstDrawSteps + m;
        auto first = run(draw, draw + 1), rest = run(uniforms, uniforms + 1);
        steps.push_back({std::string("debris: ") + kDebrisPresets[WarmPreset(m)].name, false, [first, rest]() {
                             const WarmResult a = first();
                             if (a == WarmResult::Waiting) return a;
                             const WarmResult b = rest();
                             return b == WarmResult::Skipped ? a : b;
                         }});
    }
    return steps;
}

bool DebrisLayer::WarmStep(int step, int w, int h, const DebrisFrame& f, const ffglex::FFGLScreenQuad& quad,
                           bool* waiting) {
    ffglex::FFGLShader* const firsts[kOwnPrograms] = {&stateShader_, &atlasShader_, &viewShader_, &binShader_,
                                                      &uncoveredShader_};
    const char* const texts[kOwnPrograms] = {sources_.state, sources_.atlas, sources_.view, sources_.bin,
                                             sources_.uncovered};
    if (step < kStartSteps) {
        const int k = step;
        const int preset = k < kOwnPrograms ? 0 : WarmPreset(k - kOwnPrograms);
        ffglex::FFGLShader& shader = k < kOwnPrograms ? *firsts[k] : drawShaders_[preset];
        if (shader.IsReady() || shader.IsStarted()) return false;
        if (k == 2) return texts[k] && shader.Start(glsl::kPassVertex, ViewText(texts[k]), "debris view");
        if (k < kOwnPrograms) return texts[k] && shader.Start(glsl::kPassVertex, texts[k], "debris");
        return sources_.draw &&
               shader.Start(glsl::kPassVertex, DrawText(sources_.draw, kDebrisPresets[preset]), "debris draw");
    }
    step -= kStartSteps;
    if (step < kTargetSteps) {
        if (step == 0) return !atlas_[1].Exists() && CreateTargets();
        if (step == 1) {
            const int bw = (f.hostW + kDebrisTile - 1) / kDebrisTile, bh = (f.hostH + kDebrisTile - 1) / kDebrisTile;
            if (bins_.Exists() && bins_.width == bw && bins_.height == bh) return false;
            return EnsureTarget(bins_, bw, bh, GL_RGBA32UI);
        }
        const RenderTarget* layer = EffectLayer();
        if (layer && layer->width == w && layer->height == h) return false;
        return PoolAcquire(effectLayer_, w, h);
    }
    step -= kTargetSteps;

    // Warm draws, each with the targets, textures and uniforms of its real draw.
    const RenderTarget* layer = EffectLayer();
    if (!layer || !layer->Exists() || !atlas_[1].Exists() || !bins_.Exists()) return false;
    if (step < kFirstDrawSteps) {
        const int preset = step < kOwnPrograms ? 0 : WarmPreset(step - kOwnPrograms);
        ffglex::FFGLShader& shader = step < kOwnPrograms ? *firsts[step] : drawShaders_[preset];
        if (!WarmProgram(shader, waiting)) return false;
        const DebrisPreset& p = kDebrisPresets[step < kOwnPrograms ? 0 : preset];
        if (step == 0) StatePass(0, f, p, true, quad);
        if (step == 1) AtlasPass(true, quad);
        if (step == 2) ViewPass(f, p, true, quad);
        if (step == 3) BinPass(f, true, quad);
        // The uncovered pass with the first shape's draw, then each shape's draw.
        if (step >= 4) FinalDraws(f, p, true, quad);
    } else {
        // One preset's uniforms on every program that takes them, every stage of the state pass.
        const DebrisPreset& p = kDebrisPresets[static_cast<std::size_t>(WarmPreset(step - kFirstDrawSteps))];
        if (!ProgramsWarmable()) return false;
        for (int stage = 0; stage < 4; ++stage) StatePass(stage, f, p, true, quad);
        ViewPass(f, p, true, quad);
        FinalDraws(f, p, true, quad);
    }
    glViewport(f.hostX, f.hostY, f.hostW, f.hostH);
    return true;
}

bool DebrisLayer::ProgramsWarmable() {
    if (!WarmProgram(stateShader_) || !WarmProgram(viewShader_) || !WarmProgram(uncoveredShader_)) return false;
    for (auto& draw : drawShaders_)
        if (!WarmProgram(draw)) return false;
    return true;
}

void DebrisLayer::Clean() {
    warmStep_ = 0;
    FreePrograms();
    compileFailed_ = false;
    ReleaseTargets();
    bins_.Release();
    PoolRelease(effectLayer_);
    layerW_ = layerH_ = 0;
}

}  // namespace zirod
