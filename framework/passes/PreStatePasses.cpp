// The pre and state stages. Both draw the effect's own composed variants through RunPass; the
// state pair is cleared whenever its memory restarts, so an effect never reads stale state.
#include "framework/passes/PreStatePasses.h"

#include <algorithm>
#include <cmath>

#include "gpu/Pass.h"

namespace zirod {

namespace {
constexpr double kStatePixelCap = 2073600.0;  // 1920 x 1080
constexpr double kStateMaxGap = 1.0;          // seconds of host time

// Shrinks (W, H) to at most `budget` pixels, keeping the aspect and each side at least 8.
void FitPixels(int* W, int* H, double budget) {
    // The ratio is by area, so each side shrinks by its square root. For 3840 x 2160 against
    // 2073600 pixels the ratio is 4, f is 0.5 and the result is 1920 x 1080. The cast truncates,
    // which keeps the product within the budget unless the minimum of 8 lifts a side.
    const double ratio = static_cast<double>(*W) * static_cast<double>(*H) / budget;
    if (ratio > 1.0) {
        const double f = 1.0 / std::sqrt(ratio);
        *W = std::max(8, static_cast<int>(*W * f));
        *H = std::max(8, static_cast<int>(*H * f));
    }
}

// An input the pass does not use this frame: its unit is not touched and no sampler is set.
PassInput Absent(GLuint unit) { return PassInput{nullptr, 0, unit}; }

// Leaves the clear colour at zero and the viewport at the target's size; RunState puts the host
// viewport back at its end.
void ClearTarget(const RenderTarget& t) {
    ffglex::ScopedFBOBinding bind(t.framebuffer);
    glViewport(0, 0, t.width, t.height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}
}  // namespace

// Picks a scale kk, rounds, applies the budget, and lets a fixed size replace the result. A 1920 x
// 1080 render size at scale 0.5 would give 540 lines, so kk becomes 720 / 1080 and the target is
// 1280 x 720.
void PreSize(int rw, int rh, int h0, const PreSettings& settings, int* outW, int* outH) {
    const float k = settings.scale;
    float kk = k;
    const float rhf = static_cast<float>(rh);
    // The choice goes by the unclamped height while the scaling uses the clamped one, so kk can
    // exceed 1 when rh is under 720 although the output is taller.
    if (h0 > 720) {
        if (rhf * k < 720.0f) kk = 720.0f / rhf;
    } else if (rhf * k < rhf) {
        kk = 1.0f;
    }
    int W = std::max(8, RoundHalfAway(static_cast<float>(rw) * kk));
    int H = std::max(8, RoundHalfAway(rhf * kk));
    // The budget comes after the 720-line floor and so wins over it: 3840 x 2160 at 0.5 gives 1920
    // x 1080, twice the default budget, and ends as 1357 x 763. The lower bound of 4096 also keeps
    // FitPixels from dividing by zero.
    FitPixels(&W, &H, std::max(4096.0, settings.pixelBudget));
    // A fixed size skips the budget and the minimum of 8, and fixedH is taken as it is, so both
    // sides have to be set together.
    if (settings.fixedW > 0) {
        W = settings.fixedW;
        H = settings.fixedH;
    }
    *outW = W;
    *outH = H;
}

void StateSize(int w, int h, float scale, int* outW, int* outH) {
    int W = std::max(8, RoundHalfAway(static_cast<float>(w) * scale));
    int H = std::max(8, RoundHalfAway(static_cast<float>(h) * scale));
    FitPixels(&W, &H, kStatePixelCap);
    *outW = W;
    *outH = H;
}

// With a gap of 0.002 s the step is 1/240, with 0.5 s it is 1/15, and with 1.2 s the state
// restarts. Two calls at the same host time still give 1/240.
StateStep StateTimeStep(double lastStateTime, double now, bool rebuiltOk) {
    const StateStep restart{static_cast<float>(1.0 / 60.0), true};
    // The negated comparison catches the -1 of "no previous stage" as well as a stored value that
    // is not a number.
    if (!(lastStateTime >= 0.0) || rebuiltOk) return restart;
    const double e = now - lastStateTime;
    // Written so that a host time that is not a number restarts too, rather than reaching the state.
    if (!(e >= 0.0) || e > kStateMaxGap) return restart;
    return {static_cast<float>(std::min(1.0 / 15.0, std::max(1.0 / 240.0, e))), false};
}

void PreStatePasses::RunPre(ffglex::FFGLShader& program, ffglqs::Plugin& plugin, const PreSettings& settings,
                            const FrameSizes& sizes, const VariantInputs& in, const ffglex::FFGLScreenQuad& quad) {
    int W = 0, H = 0;
    PreSize(sizes.renderW, sizes.renderH, sizes.unclampedRenderH, settings, &W, &H);
    // After a failed creation the stored size is 0 x 0, which cannot equal the wanted size, so
    // creation is tried again on the next frame.
    if (W != preW_ || H != preH_ || !pre_.Exists()) {
        pre_.Release();
        const bool ok = pre_.Create(W, H, settings.fixedW > 0 ? GL_RGBA32F : GL_RGBA16F);
        preW_ = ok ? W : 0;
        preH_ = ok ? H : 0;
    }
    if (preW_ > 0 && preH_ > 0) {
        const PassInput motion = in.motionField ? PassInput{"motionField", in.motionField, 3} : Absent(3);
        RunPass(program, pre_, quad,
                {{"inputTexture", in.input, 0}, {"maskField", in.maskField, 1}, motion, {"physField", in.physField, 5}},
                [&](ffglex::FFGLShader& s) {
                    plugin.SendDefaultUniforms(s);
                    plugin.SendParams(s);
                    // The effect sees the render size as its resolution, not the size of the
                    // smaller target; preTexel carries the target's own texel size.
                    s.Set("resolution", static_cast<float>(sizes.renderW), static_cast<float>(sizes.renderH));
                    s.Set("maxUV", in.maxU, in.maxV);
                    s.Set("fieldTexel", in.fieldTexelX, in.fieldTexelY);
                    s.Set("beatClock", in.beatClock);
                    s.Set("preTexel", 1.0f / static_cast<float>(preW_), 1.0f / static_cast<float>(preH_));
                });
    }
    // Reached with or without a draw, since RunPass leaves the viewport at the target's size.
    glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
}

void PreStatePasses::RunState(ffglex::FFGLShader& program, ffglqs::Plugin& plugin, const StateSettings& settings,
                              bool preEnabled, const FrameSizes& sizes, const VariantInputs& in, double hostTime,
                              const ffglex::FFGLScreenQuad& quad) {
    int W = 0, H = 0;
    StateSize(sizes.hostW, sizes.hostH, settings.scale, &W, &H);
    bool rebuiltOk = false;
    // Testing the first target is enough for the pair, because a failure on either one releases
    // both.
    if (W != stateW_ || H != stateH_ || !state_[0].Exists()) {
        state_[0].Release();
        state_[1].Release();
        rebuiltOk = state_[0].Create(W, H, GL_RGBA16F) && state_[1].Create(W, H, GL_RGBA16F);
        if (!rebuiltOk) {
            state_[0].Release();
            state_[1].Release();
        }
        stateW_ = rebuiltOk ? W : 0;
        stateH_ = rebuiltOk ? H : 0;
    }
    const bool sized = stateW_ > 0 && stateH_ > 0;

    // The time step is kept up to date even while the pair cannot be created.
    const StateStep step = StateTimeStep(lastStateTime_, hostTime, rebuiltOk);
    stateDt = step.dt;
    // The contents of a newly created texture are undefined, so rebuiltOk forces a reset and the
    // first iteration reads zeros. Both targets are cleared, which is why stateIndex_ can stay
    // where it is.
    if (step.reset && sized) {
        ClearTarget(state_[0]);
        ClearTarget(state_[1]);
    }
    // A host time that is not finite is stored as -1, so the next frame restarts instead of
    // measuring a gap from it.
    lastStateTime_ = std::isfinite(hostTime) ? hostTime : -1.0;

    if (sized) {
        // Relies on RunPre having run earlier in the frame; without a pre target the unit and
        // preTexel are left alone.
        const bool preBound = preEnabled && preW_ > 0 && preH_ > 0;
        // Each iteration samples the newest target and draws into the other, as a texture must not
        // be read while it is being drawn into. Starting at index 0 with two iterations, the first
        // reads 0 and writes 1, the second reads 1 and writes 0, and the index is back at 0.
        for (int i = 0; i < settings.iterations; ++i) {
            const RenderTarget& newest = state_[stateIndex_];
            const PassInput motion = in.motionField ? PassInput{"motionField", in.motionField, 3} : Absent(3);
            const PassInput pre = preBound ? PassInput{"preTex", pre_.texture, kPreUnit} : Absent(kPreUnit);
            RunPass(program, state_[stateIndex_ ^ 1], quad,
                    {{"inputTexture", in.input, 0}, {"maskField", in.maskField, 1},
                     {"stateTex", newest.texture, kStateUnit}, motion, {"physField", in.physField, 5}, pre},
                    [&](ffglex::FFGLShader& s) {
                        s.SetInt("stateIter", i);
                        plugin.SendDefaultUniforms(s);
                        plugin.SendParams(s);
                        s.Set("resolution", static_cast<float>(sizes.hostW), static_cast<float>(sizes.hostH));
                        s.Set("maxUV", in.maxU, in.maxV);
                        s.Set("fieldTexel", in.fieldTexelX, in.fieldTexelY);
                        s.Set("beatClock", in.beatClock);
                        s.Set("stateTexel", 1.0f / static_cast<float>(stateW_), 1.0f / static_cast<float>(stateH_));
                        // Each iteration receives the frame's whole step; it is not divided by the
                        // number of iterations.
                        s.Set("stateDt", stateDt);
                        if (preBound)
                            s.Set("preTexel", 1.0f / static_cast<float>(preW_), 1.0f / static_cast<float>(preH_));
                    });
            // Flipped after the draw, so that stateIndex_ names the newest state for the next
            // iteration, for BindStateForMain and for the next frame.
            stateIndex_ ^= 1;
            ++statePasses_;
        }
    }
    glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
}

// Has to follow RunState to show this frame's state. The texture stays bound on its unit after the
// return, since the main pass's draw still has to sample it.
bool PreStatePasses::BindStateForMain(ffglex::FFGLShader& main) const {
    if (stateW_ <= 0 || stateH_ <= 0) return false;
    ffglex::ScopedSamplerActivation unit(kStateUnit);
    glBindTexture(GL_TEXTURE_2D, state_[stateIndex_].texture);
    main.SetInt("stateTex", static_cast<int>(kStateUnit));
    main.Set("stateTexel", 1.0f / static_cast<float>(stateW_), 1.0f / static_cast<float>(stateH_));
    main.Set("stateDt", stateDt);
    return true;
}

bool PreStatePasses::BindPreForMain(ffglex::FFGLShader& main) const {
    // Also covers a failed creation, which leaves the size at 0 and would otherwise make the texel
    // size a division by zero.
    if (preW_ <= 0 || preH_ <= 0) return false;
    ffglex::ScopedSamplerActivation unit(kPreUnit);
    glBindTexture(GL_TEXTURE_2D, pre_.texture);
    main.SetInt("preTex", static_cast<int>(kPreUnit));
    main.Set("preTexel", 1.0f / static_cast<float>(preW_), 1.0f / static_cast<float>(preH_));
    return true;
}

// The zero sizes make the next RunPre and RunState create their targets again, and the time of -1
// makes the state restart. statePasses_ is kept because it counts since construction.
void PreStatePasses::Clean() {
    pre_.Release();
    state_[0].Release();
    state_[1].Release();
    preW_ = preH_ = 0;
    stateW_ = stateH_ = 0;
    stateIndex_ = 0;
    lastStateTime_ = -1.0;
    stateDt = 1.0f / 60.0f;
}

}  // namespace zirod
