// The optional pre and state passes of effects that split their work across passes or keep memory
// from frame to frame. The pre pass draws the effect's fxPre once per frame into a smaller float
// target (preTex); the state passes draw fxState one or more times per frame into a ping-pong pair
// (stateTex), each reading the one before. An effect turns them on with FXBase::EnablePre and
// EnableState before SetupEffect; otherwise nothing here is created or bound.
//
// The programs are FXBase's (composed from the effect's text and compiled in Init); this file
// owns the targets, their sizes, the state time step, and the bindings of the three passes.
#pragma once

#include <GL/glew.h>

#include <cstdint>

#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "ffgl/ffglqs.h"
#include "framework/FrameMath.h"
#include "gpu/RenderTarget.h"

namespace zirod {

constexpr GLuint kPreUnit = 4;
constexpr GLuint kStateUnit = 8;

struct PreSettings {
    float scale = 0.5f;              // relative to the render size
    double pixelBudget = 1036800.0;  // 1440 x 720; below 4096 counts as 4096
    int fixedW = 0, fixedH = 0;      // a width above 0 fixes the size and asks for 32-bit floats
};

struct StateSettings {
    float scale = 1.0f;  // relative to the host viewport
    int iterations = 1;  // state passes per frame
};

// --- Per-frame arithmetic, no GL -----------------------------------------------------------------

// Pre target size for the render size (rw, rh) and the unclamped render height h0: never below 720
// lines when the output is taller, never reduced at 720 lines or fewer, never above the budget.
void PreSize(int rw, int rh, int h0, const PreSettings& settings, int* outW, int* outH);
// State pair size for a w x h viewport: scaled, each side at least 8, at most 1920 x 1080 pixels.
void StateSize(int w, int h, float scale, int* outW, int* outH);

struct StateStep {
    float dt;    // stateDt for this frame
    bool reset;  // the state memory restarts: cleared, dt = 1/60
};
// Time step of the state passes from the host time now and at the previous state stage (-1 =
// none). Resets on the first frame, a host time gone back, a gap above 1 s, and a freshly created
// pair; otherwise the gap clamped to [1/240, 1/15].
StateStep StateTimeStep(double lastStateTime, double now, bool rebuiltOk);

// What the pre and state passes read besides their own targets.
struct VariantInputs {
    GLuint input = 0;
    float maxU = 1.0f, maxV = 1.0f;
    GLuint maskField = 0;
    GLuint motionField = 0;  // 0 when the effect has no motion field: unit 3 stays unbound
    GLuint physField = 0;
    float fieldTexelX = 0.0f, fieldTexelY = 0.0f;
    float beatClock = 0.0f;  // bar count + bar phase, without counting a bar
};

// --- The stages ----------------------------------------------------------------------------------

class PreStatePasses {
public:
    PreStatePasses() = default;
    ~PreStatePasses() = default;  // no GL: Clean releases everything
    PreStatePasses(const PreStatePasses&) = delete;
    PreStatePasses& operator=(const PreStatePasses&) = delete;

    // The "pre" stage: (re)creates the pre target for the render size and draws fxPre into it.
    // `plugin` uploads the standard and parameter uniforms into the program. Ends with the host
    // viewport set.
    void RunPre(ffglex::FFGLShader& program, ffglqs::Plugin& plugin, const PreSettings& settings,
                const FrameSizes& sizes, const VariantInputs& in, const ffglex::FFGLScreenQuad& quad);
    // The "state" stage: (re)creates the pair for the host viewport, advances stateDt (clearing
    // the pair on a reset) and runs the iterations. Ends with the host viewport set.
    void RunState(ffglex::FFGLShader& program, ffglqs::Plugin& plugin, const StateSettings& settings,
                  bool preEnabled, const FrameSizes& sizes, const VariantInputs& in, double hostTime,
                  const ffglex::FFGLScreenQuad& quad);

    // Main-pass bindings into the bound main program; each returns whether it bound anything.
    bool BindStateForMain(ffglex::FFGLShader& main) const;
    bool BindPreForMain(ffglex::FFGLShader& main) const;

    // GL de-initialisation: targets released, sizes 0 x 0, no previous state stage. The programs
    // are released by their owner. Safe to call twice.
    void Clean();

    // Read-only views for tests and diagnostics.
    int PreWidth() const { return preW_; }
    int PreHeight() const { return preH_; }
    const RenderTarget& PreTarget() const { return pre_; }
    int StateWidth() const { return stateW_; }
    int StateHeight() const { return stateH_; }
    int StateIndex() const { return stateIndex_; }
    const RenderTarget& StateTarget(int i) const { return state_[i]; }
    float StateDt() const { return stateDt; }
    double LastStateTime() const { return lastStateTime_; }
    // State passes drawn since construction.
    std::uint64_t StatePasses() const { return statePasses_; }

private:
    RenderTarget pre_;
    int preW_ = 0, preH_ = 0;
    RenderTarget state_[2];
    int stateIndex_ = 0;
    int stateW_ = 0, stateH_ = 0;
    double lastStateTime_ = -1.0;
    float stateDt = 1.0f / 60.0f;
    std::uint64_t statePasses_ = 0;
};

}  // namespace zirod
