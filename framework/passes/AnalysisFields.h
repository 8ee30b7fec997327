// The analysis fields every frame computes before the effect is drawn: the input stabilisation
// (with the framework's reveal trail), the mask field, the motion field, and the body physics with
// its inertia low-pass. One AnalysisFields per effect instance, held by FXBase; FXBase owns the
// frame order, the clocks, the parameter reads and the main pass, and hands plain values in.
//
// What FXBase does around these calls
// -----------------------------------
// Init (GL initialisation), in this order among its own programs, stopping at the first failure:
//     CompileMask(); CompileBlur(); if (usesMotionField) CompileMotion();
//     [state program, pre program, history capture shader]
//     CompilePhysics(); CompileStabilise(); CompileSmoothing(); if (genericInertia) CompileInertia();
// Render, after the input checks (no input or no record: fail):
//     int fw, fh; FieldSize(storedViewportW, storedViewportH, &fw, &fh);   // the SDK's viewport
//     bool realloc = false;
//     if (!AllocateFields(fw, fh, usesMotionField, genericInertia, &realloc)) return FF_FAIL;
//     if (realloc) lastStepHostTime = -1.0;
//     FieldParams p = ReadFieldParams(paramReader);          // once per frame
//     ... read host viewport; FrameSizes sz = ComputeFrameSizes(...) (render scale and size,
//     sz.inertiaPreWanted) ...
//   "stab":   GLuint input = RunStabilise(*inputRecord, sz.scale, sz.renderW, sz.renderH,
//                                         motionReveal, p, stepDt, quad);
//             `input` is the current input of every later pass; maxUV stays the host record's.
//   "fields": RunMask(input, maxUV.x, maxUV.y, p, stepDt, quad);
//             if (usesMotionField) RunMotion(input, maxUV.x, maxUV.y, p, stepDt, quad);
//             UpdateStepTime();                              // stepDt, lastStepHostTime
//             RunPhysics(stepDt, p, quad);                    // the NEW stepDt
//             RunInertia(sz.inertiaPreWanted, p, sz.hostW, sz.hostH, quad);
//             glViewport(host viewport); AfterFields();
//   main pass: inputTexture unit 0 = input; fieldTexel = FieldTexelX/Y();
//             unit 1 maskField = MaskFieldTexture(); unit 3 motionField = MotionFieldTexture() when
//             usesMotionField; unit 5 physField = PhysFieldTexture(); with genericInertia: when
//             sz.inertiaPreWanted, unit 15 inertiaField = InertiaFieldTexture() and fxInertiaPre = 1,
//             else fxInertiaPre = 0; unit 6 revealField = RevealFieldTexture() when motionReveal
//             and it is non-zero.
// Clean: Clean() releases every program and target here and forgets sizes and flags.
//
// Every Run* leaves the host's framebuffer bindings, program 0 and unit 0 active; the viewport is
// left at the last target's size. A Run* whose targets or program are missing does nothing.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include "ffgl/FFGL.h"
#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "framework/FrameMath.h"
#include "gpu/Pass.h"
#include "gpu/RenderTarget.h"
#include "gpu/WarmPlan.h"

namespace zirod {

// Parameter values the field stages read, once per frame. The defaults (used when an effect has no
// parameter of that name) are the parameters' own defaults.
struct FieldParams {
    float scope = 1.0f;       // Scope: "Full Frame" 0, "Person" 1
    float maskSource = 0.0f;  // Mask_Source: "Alpha (NoxAlpha)" 0, "Luma Key" 1
    float lumaKey = 0.12f;    // Luma_Key
    float edgeSmooth = 0.8f;  // Edge_Smooth
    float motionSens = 0.6f;  // Motion_Sens
    float motionDecay = 0.92f;  // Motion_Decay
    float motionMode = 0.0f;  // Motion_Mode (framework motion parameters only)
    float motion = 1.0f;      // Motion (framework motion parameters only)
    float inertia = 1.0f;     // Inertia
};

// Finds a parameter by exact name (the first one of that name) and gives its current value;
// false when the effect has no such parameter. FXBase implements it over its parameter list.
class ParamSource {
public:
    virtual bool ReadParam(const char* name, float* value) const = 0;

protected:
    ~ParamSource() = default;
};

FieldParams ReadFieldParams(const ParamSource& source);

// --- Per-frame arithmetic, no GL -----------------------------------------------------------------
// (Field size, render size, the inertia pre-pass decision and the framework step are FrameMath's.)

// maskMode uniform: 2 (full frame) when Scope < 0.5, else the Mask_Source value.
float MaskModeValue(const FieldParams& p);
// Mask smoothing rate: 1 - (0.9 ES)^(60 dt) when ES > 0.001, else 1 (no smoothing).
double MaskSmoothingAmin(float edgeSmooth, float prevStepDt);
// Stabilisation rate: 1 - (0.9 ES)^(60 dt); used whenever the stabilisation runs.
double StabiliseAmin(float edgeSmooth, float prevStepDt);
// Per-frame trail decay: clamp(decay, 0, 0.999)^(60 dt).
double DecayFactor(float motionDecay, float prevStepDt);

// --- The stages ----------------------------------------------------------------------------------

class AnalysisFields {
public:
    AnalysisFields() = default;
    ~AnalysisFields() = default;  // no GL: Clean releases everything
    AnalysisFields(const AnalysisFields&) = delete;
    AnalysisFields& operator=(const AnalysisFields&) = delete;

    // GL initialisation, one program each (through the program cache).
    bool CompileMask();
    bool CompileBlur();
    bool CompileMotion();
    bool CompilePhysics();
    bool CompileStabilise();
    bool CompileSmoothing();
    bool CompileInertia();

    // The field allocation step, every frame before anything else. Does nothing when (w, h) is the
    // size of the last successful allocation and the work targets exist. Otherwise re-creates the
    // whole field target set (motion pair only with usesMotionField, inertia target only with
    // genericInertia), clears the motion, physics and spring pairs, restarts the warm-up and sets
    // *reallocated. False when any target cannot be created: then nothing is left allocated and
    // the next call tries again.
    bool AllocateFields(int w, int h, bool usesMotionField, bool genericInertia, bool* reallocated);

    // "stab": decides whether the stabilisation (and the reveal) runs and returns the frame's
    // current input: the stabilised copy, or hostInput.Handle when the stage does not run or its
    // targets cannot be created. prevStepDt is stepDt as the previous frame left it.
    GLuint RunStabilise(const FFGLTextureStruct& hostInput, float renderScale, int renderW, int renderH,
                        bool motionReveal, const FieldParams& p, float prevStepDt,
                        const ffglex::FFGLScreenQuad& quad);
    // The size of the stabilised copy for a frame at this render scale and size.
    static void StabilisedSize(const FFGLTextureStruct& hostInput, float renderScale, int renderW, int renderH,
                               std::int64_t* w, std::int64_t* h);
    // Ahead of a change of render scale: a pair at the stabilised size of that scale, kept aside
    // until the stabilisation needs that size and then taken in place of a new pair (cleared and
    // warmed up exactly as a new one). The pairs kept aside are shared by the instances on one GL
    // context, so a pair is made only when none of that size is kept there. True when a pair was
    // created.
    bool PrepareStabilised(const FFGLTextureStruct& hostInput, float renderScale, int renderW, int renderH);

    // "fields": mask, two blurs and the temporal smoothing into maskField.
    void RunMask(GLuint input, float maxU, float maxV, const FieldParams& p, float prevStepDt,
                 const ffglex::FFGLScreenQuad& quad);
    // Warm draws (DrawBound) of the mask pass with every mask mode: drivers that fold the values of
    // uniforms deciding a branch into the code they build would otherwise build it again when
    // Scope or Mask_Source changes. Changes no pixel and no state.
    void WarmMaskModes(GLuint input, float maxU, float maxV, const FieldParams& p, float prevStepDt,
                       const ffglex::FFGLScreenQuad& quad);
    // The fields' steps of the instance's warm-up plan, read from `args` (kept up to date by the
    // caller each frame the plan runs): the mask pass with every mask mode, once with each input a
    // frame may bind (the host's texture and one of our own targets: drivers build code per
    // texture format and sampler state too). Ends with args->viewport set.
    struct WarmArgs {
        GLuint inputs[2] = {0, 0};
        float maxU = 1.0f, maxV = 1.0f;
        FieldParams params;
        float stepDt = 1.0f / 60.0f;
        const ffglex::FFGLScreenQuad* quad = nullptr;
        int viewport[4] = {0, 0, 0, 0};
    };
    std::vector<zirod::WarmStep> WarmSteps(const WarmArgs* args);
    // The first frame's draws handed to the compile thread before the frame makes them (the
    // caller holds an ffglex::FirstFrameHandOver): PrepareFirstInput makes the stabilised pair
    // the frame will make anyway and gives the input its later passes will read (a texture of
    // that pair's kind, or the host's), and HandFirstDraws makes a warm draw of every field pass
    // the frame will draw, each in the state it will draw with. Changes no pixel; the stages' own
    // state (indices, counters) stays as it was.
    GLuint PrepareFirstInput(const FFGLTextureStruct& hostInput, float renderScale, int renderW, int renderH,
                             bool motionReveal, const FieldParams& p);
    void HandFirstDraws(const FFGLTextureStruct& hostInput, GLuint input, float maxU, float maxV,
                        const FieldParams& p, float prevStepDt, bool inertiaWanted, int viewportW, int viewportH,
                        const ffglex::FFGLScreenQuad& quad);
    // When the motion pair exists, RunMask computes the motion field in its first pass too (both
    // read the input at the same points); RunMotion then does nothing for that frame.
    // "fields": the motion field; nothing when the motion pair was not allocated or RunMask has
    // already computed it this frame.
    void RunMotion(GLuint input, float maxU, float maxV, const FieldParams& p, float prevStepDt,
                   const ffglex::FFGLScreenQuad& quad);
    // "fields": the two physics stages with this frame's (new) stepDt, computed in one pass that
    // writes the spring and the physics target together, after a small pass of per-texel flow terms.
    void RunPhysics(float stepDt, const FieldParams& p, const ffglex::FFGLScreenQuad& quad);
    // "fields": the inertia reduction; runs when wanted, Inertia > 0 and its target exists.
    // Returns whether it ran. viewportW/H: the host viewport read at the start of the frame.
    bool RunInertia(bool wanted, const FieldParams& p, int viewportW, int viewportH,
                    const ffglex::FFGLScreenQuad& quad);

    // What the main pass (and the later stages) bind; 0 when absent.
    GLuint MaskFieldTexture() const { return maskPair_.t[maskPair_.index].texture; }
    GLuint MotionFieldTexture() const { return motionPair_.t[motionPair_.index].texture; }
    GLuint PhysFieldTexture() const { return phys_.phys[phys_.index].texture; }
    GLuint SpringFieldTexture() const { return phys_.spring[phys_.index].texture; }
    GLuint InertiaFieldTexture() const { return inertia_.texture; }
    GLuint RevealFieldTexture() const { return reveal_.t[reveal_.index].texture; }
    GLuint StabilisedTexture() const { return stab_.t[stab_.index].texture; }

    int FieldWidth() const { return fieldW_; }
    int FieldHeight() const { return fieldH_; }
    float FieldTexelX() const { return fieldW_ > 0 ? 1.0f / static_cast<float>(fieldW_) : 0.0f; }
    float FieldTexelY() const { return fieldH_ > 0 ? 1.0f / static_cast<float>(fieldH_) : 0.0f; }
    int StabilisedWidth() const { return stabW_; }
    int StabilisedHeight() const { return stabH_; }
    bool RevealCompileFailed() const { return revealFailed_; }

    // GL de-initialisation: every program back to the cache, every target released, sizes,
    // indices, warm-up counters and flags as after construction. Safe to call twice.
    void Clean();

private:
    struct PhysicsPairs {
        RenderTarget phys[2];
        RenderTarget spring[2];
        int index = 0;
        int warm = 2;
    };

    void ReleaseFieldTargets();
    void ReleaseStabilised();
    bool EnsureStabilised(std::int64_t w, std::int64_t h);
    void RunReveal(const FieldParams& p, float prevStepDt, const ffglex::FFGLScreenQuad& quad);
    // The first pass of RunMask, into the mask work target (and the motion pair's next target when
    // it exists: then true); a warm draw with `warm`.
    bool MaskPass(bool warm, float mode, GLuint input, float maxU, float maxV, const FieldParams& p,
                  float prevStepDt, const ffglex::FFGLScreenQuad& quad);
    // The other passes of the stages, each a warm draw with `warm`; none flips a pair or counts
    // down. The bool ones are false when they could not draw (a target or program missing).
    void StabilisePass(bool warm, GLuint host, const FieldParams& p, float prevStepDt,
                       const ffglex::FFGLScreenQuad& quad);
    void MaskFieldPasses(bool warm, const FieldParams& p, float prevStepDt, const ffglex::FFGLScreenQuad& quad);
    bool MotionPass(bool warm, GLuint input, float maxU, float maxV, const FieldParams& p, float prevStepDt,
                    const ffglex::FFGLScreenQuad& quad);
    bool PhysicsPasses(bool warm, float stepDt, const FieldParams& p, const ffglex::FFGLScreenQuad& quad);
    bool InertiaPass(bool warm, const FieldParams& p, int viewportW, int viewportH,
                     const ffglex::FFGLScreenQuad& quad);

    ffglex::FFGLShader maskShader_;
    ffglex::FFGLShader blurShader_;
    ffglex::FFGLShader smoothShader_;
    ffglex::FFGLShader motionShader_;
    ffglex::FFGLShader maskMotionShader_;  // the mask pass that also writes the motion field
    ffglex::FFGLShader physicsShader_;
    ffglex::FFGLShader flowShader_;
    ffglex::FFGLShader stabiliseShader_;
    ffglex::FFGLShader revealShader_;
    ffglex::FFGLShader inertiaShader_;
    bool revealFailed_ = false;

    // Field target set, all at the field size recorded at the last successful allocation.
    int fieldW_ = 0;
    int fieldH_ = 0;
    RenderTarget maskWork_;
    RenderTarget blurWork_;
    PingPong maskPair_;
    PingPong motionPair_;
    // The mask pass with the motion field: mask work target on attachment 0, motion target k on
    // attachment 1 of framebuffer k.
    GLuint maskMotionFramebuffer_[2] = {0, 0};
    bool motionDone_ = false;  // RunMask computed this frame's motion field
    PhysicsPairs phys_;
    // The physics pass writes a spring and a physics target at once: one framebuffer per index
    // with spring[i] on attachment 0 and phys[i] on attachment 1.
    GLuint physFramebuffer_[2] = {0, 0};
    // Per-texel flow terms and neighbour terms (GL_RGBA32F, field size + 2 for a border texel),
    // written together each frame through flowFramebuffer_ and read by the physics pass.
    RenderTarget flowWork_;
    RenderTarget neighbourWork_;
    GLuint flowFramebuffer_ = 0;
    void* framebufferContext_ = nullptr;  // the GL context the three framebuffer kinds above were made on
    RenderTarget inertia_;

    // Stabilised input pair and reveal pair, at the stabilised size.
    int stabW_ = 0;
    int stabH_ = 0;
    PingPong stab_;
    PingPong reveal_;
    // The GL context whose shared pairs kept aside this instance counts among the users of.
    void* sparesContext_ = nullptr;
    bool stabActive_ = false;   // the stabilisation ran in the previous frame
    bool revealWanted_ = false;  // the reveal was wanted in the previous frame
};

}  // namespace zirod
