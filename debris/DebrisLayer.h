// The debris layer: up to 96 pieces torn off the moving subject, simulated on the GPU (one texel
// per piece in four 96 x 1 float state pairs, one fragment pass per texture) and drawn with the
// effect picture into the host's framebuffer. FXBase holds one per instance:
//   "main":   if (DebrisWanted(Material, Debris) && layer.Setup(rw, rh, hostW, hostH)) the main
//             pass draws into the cleared EffectLayer() and no blit runs;
//   "debris": layer.Run(frame inputs) simulates, cuts the atlas, works out each piece's view
//             values once, bins the pieces to tiles of the output and draws the final picture;
//   Clean:    layer.Clean().
// While the layer is not set up in a frame nothing here runs and nothing is freed, so the pieces
// resume where they were.
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

#include "debris/DebrisPresets.h"
#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "gpu/Pass.h"
#include "gpu/WarmPlan.h"
#include "gpu/RenderTarget.h"

namespace zirod {

constexpr int kDebrisPieces = 96;
constexpr int kDebrisAtlasW = 384, kDebrisAtlasH = 256;
// Shapes of the draw (0..8, 8 drawing every higher value too).
constexpr int kDebrisShapes = 9;
// Side of the output tiles the pieces are binned to (debris_bin.glsl and debris_draw.glsl).
constexpr int kDebrisTile = 8;
// Rows of the per-piece view values (debris_view.glsl), one column per piece.
constexpr int kDebrisViewRows = 9;

// What the stage reads from the frame, gathered by the pipeline.
struct DebrisFrame {
    float amount = 0.0f;   // Debris
    float collide = 1.0f;  // Collide
    float ground = 1.0f;   // Ground
    float inertia = 1.0f;  // Inertia
    float material = 0.0f;  // Material
    int autoMaterialPreset = 0;
    float stepDt = 1.0f / 60.0f;
    bool usesMotionField = false;
    GLuint maskField = 0;
    GLuint motionField = 0;  // ignored without usesMotionField
    GLuint physField = 0;
    int hostX = 0, hostY = 0, hostW = 0, hostH = 0;  // host viewport read at the start of the frame
};

class DebrisLayer {
public:
    // The fragment texts of the six passes (the draw is built once per shape from its text);
    // tests swap in faulty ones.
    struct Sources {
        const char* state;
        const char* atlas;
        const char* draw;
        const char* bin;
        const char* uncovered;
        const char* view;
    };
    static Sources DefaultSources();
    // The draw program's fragment text for one preset: `draw` with the preset's shape (clamped to
    // 0..kDebrisShapes - 1), additive share and quantisation defined after its #version line
    // (DEBRIS_SHAPE, DEBRIS_ADDITIVE, DEBRIS_QUANT). Presets alike share one program.
    static std::string DrawText(const char* draw, const DebrisPreset& preset);
    // The view program's fragment text: `view` with the visible radius of debris_reach.glsl after
    // its #version line.
    static std::string ViewText(const char* view);

    DebrisLayer() = default;
    ~DebrisLayer() = default;  // no GL: Clean releases everything
    DebrisLayer(const DebrisLayer&) = delete;
    DebrisLayer& operator=(const DebrisLayer&) = delete;

    // Readies the layer for a frame at render size (w, h) and host viewport size (hostW, hostH):
    // the programs (compiled on first need; a failure is final until Clean), the pooled effect
    // layer, the piece state, atlas and view targets (created once and cleared) and the tile bins of the
    // output (re-created when the viewport's size changes). False when any of it is missing; the
    // frame then goes on without debris.
    bool Setup(int w, int h, int hostW, int hostH);
    // The effect layer the main pass draws into; null before a successful Setup.
    const RenderTarget* EffectLayer() const { return PoolTarget(effectLayer_); }
    // The "debris" stage, after a successful Setup and the main pass into the effect layer. Leaves
    // the host's framebuffer bound with its viewport, program 0, unit 0 active, units unbound.
    void Run(const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad);
    // Ahead of the layer's first use: one step of its preparation per call, in this order: start
    // compiling each of its programs, create the piece state, atlas and view targets and the tile bins
    // for the host viewport, acquire the effect layer at render size (w, h), then warm each
    // program's first draw in the state it will be drawn with, then every material's uniforms on
    // the programs that take them (DrawBound). Programs are collected
    // by Setup as before, so a failed compile still fails there and only there. False when
    // nothing was left to do (or the compile has failed); the frame then has time for other work.
    // Leaves the host's framebuffers bound, program 0, unit 0 active, the viewport set to the host's.
    // `frame` supplies the field textures and the host viewport, as for Run. Without `draws` it
    // stops before the warm draws: every step that creates an object comes before them.
    bool WarmNext(int w, int h, const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad, bool draws = true);

    // The same preparation as named steps of the instance's warm-up plan, read from `args` (kept
    // up to date by the caller each frame the plan runs): the steps that start programs, create
    // the targets and acquire the layer create objects; the rest are warm draws.
    struct WarmArgs {
        int w = 0, h = 0;  // render size
        DebrisFrame frame;
        const ffglex::FFGLScreenQuad* quad = nullptr;
    };
    // The materials' steps begin with `firstPreset`, the one "Auto" takes: turning the layer on is
    // the change a show makes first, and the warm draws of later steps may still be building then.
    std::vector<zirod::WarmStep> WarmSteps(const WarmArgs* args, int firstPreset = 0);

    // Runs the warm-up's steps again (after the host's size changed); steps already done cost nothing.
    void RestartWarmUp() { warmStep_ = 0; }

    // GL de-initialisation: programs, the twelve targets and the pool reference released; the
    // compile-failure flag and the recorded size cleared; counter and clock kept. Safe twice.
    void Clean();

    void UseSourcesForTesting(const Sources& sources) { sources_ = sources; }

    // Views for tests and diagnostics.
    bool CompileFailed() const { return compileFailed_; }
    bool ProgramsReady() const {
        for (const auto& draw : drawShaders_)
            if (!draw.IsReady()) return false;
        return stateShader_.IsReady() && atlasShader_.IsReady() && viewShader_.IsReady() && binShader_.IsReady() &&
               uncoveredShader_.IsReady();
    }
    int LayerWidth() const { return layerW_; }
    int LayerHeight() const { return layerH_; }
    const DebrisClock& Clock() const { return clock_; }
    int LastPreset() const { return lastPreset_; }
    // Current state texture k (0..3: s0..s3) and atlas; 0 before they exist.
    GLuint StateTexture(int k) const { return state_[k][index_].texture; }
    GLuint AtlasTexture() const { return atlas_[index_].texture; }

private:
    bool CompilePrograms();
    void FreePrograms();
    // The passes of a frame; with `warm` each is a warm draw (DrawBound) of the same program
    // with the same targets, textures and uniforms, which changes no pixel and no state.
    float Aspect() const;
    void StatePass(int stage, const DebrisFrame& f, const DebrisPreset& p, bool warm,
                   const ffglex::FFGLScreenQuad& quad);
    void AtlasPass(bool warm, const ffglex::FFGLScreenQuad& quad);
    void ViewPass(const DebrisFrame& f, const DebrisPreset& p, bool warm, const ffglex::FFGLScreenQuad& quad);
    void BinPass(const DebrisFrame& f, bool warm, const ffglex::FFGLScreenQuad& quad);
    void FinalDraws(const DebrisFrame& f, const DebrisPreset& p, bool warm, const ffglex::FFGLScreenQuad& quad);
    // Every program of a frame has a warm program.
    bool ProgramsWarmable();
    bool WarmStep(int step, int w, int h, const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad,
                  bool* waiting);
    bool CreateTargets();
    void ReleaseTargets();

    Sources sources_ = DefaultSources();
    ffglex::FFGLShader stateShader_;
    ffglex::FFGLShader atlasShader_;
    ffglex::FFGLShader viewShader_;
    ffglex::FFGLShader drawShaders_[kDebrisPresetCount];  // one per preset
    ffglex::FFGLShader binShader_;
    ffglex::FFGLShader uncoveredShader_;
    bool compileFailed_ = false;
    int warmStep_ = 0;  // the next step of WarmNext
    // The materials in the order the warm-up starts and draws them, from the one WarmSteps was
    // told "Auto" takes.
    int warmFirstPreset_ = 0;
    int WarmPreset(int i) const { return (warmFirstPreset_ + i) % kDebrisPresetCount; }

    PoolHandle effectLayer_ = nullptr;
    int layerW_ = 0;
    int layerH_ = 0;

    // s0..s3 and the atlas share one current index.
    RenderTarget state_[4][2];
    RenderTarget atlas_[2];
    int index_ = 0;
    // What each piece looks like from the camera this frame, read by the bins and the draw.
    RenderTarget view_;
    // One texel per tile of the output: the pieces that may touch the tile (GL_RGBA32UI).
    RenderTarget bins_;

    DebrisClock clock_;
    int lastPreset_ = -1;
};

}  // namespace zirod
