// The echo history: a ring of up to four small GL_RGBA8 captures of the current input, taken at a
// fixed interval of host time in the "hist" stage and handed to the main pass newest first as
// echoTex0..echoTex3 (units 9..12) with their ages (echoAge) and number (echoCount). An effect
// turns it on with FXBase::EnableHistory; with a count of 0 nothing here is compiled, created or
// bound.
//
// FXBase calls Compile in Init (count above 0), Run in the "hist" stage, BindForMain and
// UnbindFromMain around the main pass's draw, and Clean at GL de-initialisation.
#pragma once

#include <GL/glew.h>

#include <cstdint>

#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "framework/FrameMath.h"
#include "framework/passes/AnalysisFields.h"
#include "gpu/RenderTarget.h"

namespace zirod {

constexpr int kHistorySlots = 4;
constexpr GLuint kHistoryFirstUnit = 9;

// History settings, fixed after the effect's constructor.
struct HistorySettings {
    int count = 0;          // 0..4; 0 turns the history off
    float scale = 0.5f;     // history frame size relative to the host viewport
    float interval = 0.1f;  // seconds between captures when the effect has no Delay parameter
};

// --- Per-frame arithmetic, no GL -----------------------------------------------------------------

// Size of a history frame for a w x h viewport: each side scaled by `scale` and at least 8, then
// shrunk to at most 1920 x 1080 pixels.
void HistorySize(int w, int h, float scale, int* outW, int* outH);

// Slot holding the i-th newest frame (i = 0..3) of a ring of `count` slots whose next capture goes
// to `writeIndex`; samplers beyond the count repeat the oldest frame.
int HistorySlot(int writeIndex, int i, int count);

// Interval between captures: the Delay parameter (at least 0.02 s) when the effect has one, else
// the history interval.
float HistoryInterval(bool hasDelay, float delay, float interval);

struct HistoryDecision {
    bool reset;    // fill every slot with this frame
    bool capture;  // write at least one slot
};
// Whether this frame captures: always on a reset (no capture yet, host time gone back, a gap above
// 1.5 s, or a rebuilt ring), otherwise once the gap reaches the interval, compared in double
// precision. Needs a usable ring (sizeValid).
HistoryDecision DecideCapture(double lastCaptureTime, double now, bool rebuilt, float interval, bool sizeValid);

// --- The stage -----------------------------------------------------------------------------------

class EchoHistory {
public:
    EchoHistory() = default;
    ~EchoHistory() = default;  // no GL: Clean releases everything
    EchoHistory(const EchoHistory&) = delete;
    EchoHistory& operator=(const EchoHistory&) = delete;

    // The capture program (pass vertex shader), through the program cache.
    bool Compile();

    // The "hist" stage for a count above 0: (re)builds the ring for the host viewport, decides and
    // captures. `params` is searched for a "Delay" parameter on every call. Ends with the host
    // viewport set.
    void Run(const HistorySettings& settings, const ParamSource& params, GLuint input, float maxU, float maxV,
             const FrameSizes& sizes, double hostTime, const ffglex::FFGLScreenQuad& quad);

    // Binds the slots on units 9..12 and sets echoTex0..3, echoAge and echoCount in the bound main
    // program. False (nothing bound) while the ring has no size.
    bool BindForMain(ffglex::FFGLShader& main, int count, double hostTime) const;
    // Binds texture 0 on units 9..12.
    static void UnbindFromMain();

    // GL de-initialisation: ring and program released, size 0 x 0, write index 0, no capture.
    void Clean();

    // Read-only views for tests and diagnostics.
    int Width() const { return width_; }
    int Height() const { return height_; }
    int WriteIndex() const { return writeIndex_; }
    double LastCaptureTime() const { return lastCaptureTime_; }
    double TimeStamp(int slot) const { return timeStamps_[slot]; }
    GLuint SlotTexture(int slot) const { return ring_[slot].texture; }
    // Slot writes since construction: one per capture, the count on a reset.
    std::uint64_t SlotWrites() const { return slotWrites_; }

private:
    bool Allocate(int w, int h, int count);

    ffglex::FFGLShader captureShader_;
    RenderTarget ring_[kHistorySlots];
    int width_ = 0;
    int height_ = 0;
    int writeIndex_ = 0;
    double lastCaptureTime_ = -1.0;
    double timeStamps_[kHistorySlots] = {};
    std::uint64_t slotWrites_ = 0;
};

}  // namespace zirod
