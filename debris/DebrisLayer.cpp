// The debris passes. Each state pass recomputes the whole update of its piece from the same old
// state and keeps one quarter of it, so the simulation needs no multiple render targets and no
// readback; the atlas and draw passes follow, as in FXBase, through the shared pass helpers.
#include "debris/DebrisLayer.h"

#include <cmath>

#include "ffgl/Scoped.h"

namespace zirod {

namespace glsl {
extern const char* const kDebrisState;
extern const char* const kDebrisAtlas;
extern const char* const kDebrisDraw;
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

DebrisLayer::Sources DebrisLayer::DefaultSources() { return {glsl::kDebrisState, glsl::kDebrisAtlas, glsl::kDebrisDraw}; }

bool DebrisLayer::CompilePrograms() {
    if (stateShader_.IsReady() && atlasShader_.IsReady() && drawShader_.IsReady()) return true;
    if (compileFailed_) return false;
    const bool ok = CompilePass(stateShader_, sources_.state, "debris state") &&
                    CompilePass(drawShader_, sources_.draw, "debris draw") &&
                    CompilePass(atlasShader_, sources_.atlas, "debris atlas");
    if (!ok) {
        // All or nothing, and no retry until GL de-initialisation.
        stateShader_.FreeGLResources();
        drawShader_.FreeGLResources();
        atlasShader_.FreeGLResources();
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
    index_ = 0;
}

bool DebrisLayer::CreateTargets() {
    if (atlas_[1].Exists()) return true;  // created once; a size change keeps the live pieces
    bool ok = true;
    for (auto& pair : state_)
        for (auto& t : pair) ok = ok && t.Create(kDebrisPieces, 1, GL_RGBA32F);
    for (auto& t : atlas_) ok = ok && t.Create(kDebrisAtlasW, kDebrisAtlasH, GL_RGBA8);
    if (!ok) {
        ReleaseTargets();
        return false;
    }
    // Transparent black everywhere: every piece starts as a dead slot, every tile empty.
    for (auto& pair : state_)
        for (auto& t : pair) ClearTarget(t);
    for (auto& t : atlas_) ClearTarget(t);
    index_ = 0;
    return true;
}

bool DebrisLayer::Setup(int w, int h) {
    if (w <= 0 || h <= 0) return false;
    if (!CompilePrograms()) return false;
    if (!PoolAcquire(effectLayer_, w, h)) return false;
    if (!CreateTargets()) return false;
    layerW_ = w;
    layerH_ = h;
    return true;
}

void DebrisLayer::Run(const DebrisFrame& f, const ffglex::FFGLScreenQuad& quad) {
    const RenderTarget* layer = EffectLayer();
    if (!layer || !layer->Exists() || !atlas_[1].Exists() || !ProgramsReady()) return;

    const float aspect = static_cast<float>(layer->width) / static_cast<float>(layer->height);
    clock_.Advance(f.stepDt);
    const int presetIndex = SelectDebrisPreset(f.material, f.autoMaterialPreset);
    lastPreset_ = presetIndex;
    const DebrisPreset& p = kDebrisPresets[static_cast<std::size_t>(presetIndex)];

    const int cur = index_, next = 1 - index_;
    const GLuint motion = f.usesMotionField ? f.motionField : f.maskField;
    for (int stage = 0; stage < 4; ++stage) {
        RunPass(stateShader_, state_[stage][next], quad,
                {{"fxTex", layer->texture, kStateUnitFx},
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

    // The atlas reads the state just written, before the shared index flips.
    RunPass(atlasShader_, atlas_[next], quad,
            {{"fxTex", layer->texture, 0},
             {"prevAtlas", atlas_[cur].texture, 1},
             {"s0Tex", state_[0][next].texture, 2},
             {"s2Tex", state_[2][next].texture, 3}},
            [&](ffglex::FFGLShader& s) { s.Set("aspect", aspect); });
    index_ = next;

    // The final picture, into the host's framebuffer (bound again after the main pass).
    glViewport(f.hostX, f.hostY, f.hostW, f.hostH);
    ffglex::ScopedShaderBinding program(drawShader_.GetGLID());
    ffglex::ScopedTextureOnUnit fx(0, layer->texture);
    ffglex::ScopedTextureOnUnit atlas(1, atlas_[index_].texture);
    ffglex::ScopedTextureOnUnit s0(2, state_[0][index_].texture);
    ffglex::ScopedTextureOnUnit s1(3, state_[1][index_].texture);
    ffglex::ScopedTextureOnUnit s2(4, state_[2][index_].texture);
    ffglex::ScopedTextureOnUnit s3(5, state_[3][index_].texture);
    drawShader_.SetInt("fxTex", 0);
    drawShader_.SetInt("atlasTex", 1);
    drawShader_.SetInt("s0Tex", 2);
    drawShader_.SetInt("s1Tex", 3);
    drawShader_.SetInt("s2Tex", 4);
    drawShader_.SetInt("s3Tex", 5);
    drawShader_.Set("lastDt", f.stepDt);
    drawShader_.Set("aspect", aspect);
    drawShader_.Set("ptime", clock_.seconds);
    drawShader_.Set("mLife", p.mLife);
    drawShader_.Set("mStretch", p.mStretch);
    drawShader_.Set("mExpand", p.mExpand);
    drawShader_.Set("mTwinkle", p.mTwinkle);
    drawShader_.Set("mAdditive", p.mAdditive);
    drawShader_.Set("mQuant", p.mQuant);
    drawShader_.Set("mFlutA", p.mFlutA);
    drawShader_.Set("mFlutW", p.mFlutW);
    drawShader_.SetInt("mShape", p.mShape);
    quad.Draw();
}

void DebrisLayer::Clean() {
    stateShader_.FreeGLResources();
    drawShader_.FreeGLResources();
    atlasShader_.FreeGLResources();
    compileFailed_ = false;
    ReleaseTargets();
    PoolRelease(effectLayer_);
    layerW_ = layerH_ = 0;
}

}  // namespace zirod
