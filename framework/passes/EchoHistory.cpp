// The echo history stage. A capture is one draw into one slot; only a reset (first frame, a rebuilt
// ring, a host clock that went back or jumped) writes every slot, so the effect never sees stale
// or undefined history.
#include "framework/passes/EchoHistory.h"

#include <algorithm>
#include <cmath>

#include "gpu/Pass.h"

namespace zirod {

namespace glsl {
extern const char* const kHistoryCapture;
}

namespace {
constexpr double kHistoryPixelCap = 2073600.0;  // 1920 x 1080
constexpr double kHistoryMaxGap = 1.5;          // seconds of host time
const char* const kEchoSamplers[kHistorySlots] = {"echoTex0", "echoTex1", "echoTex2", "echoTex3"};
}  // namespace

void HistorySize(int w, int h, float scale, int* outW, int* outH) {
    int W = std::max(8, RoundHalfAway(static_cast<float>(w) * scale));
    int H = std::max(8, RoundHalfAway(static_cast<float>(h) * scale));
    const double ratio = static_cast<double>(W) * static_cast<double>(H) / kHistoryPixelCap;
    if (ratio > 1.0) {
        const double f = 1.0 / std::sqrt(ratio);
        W = std::max(8, static_cast<int>(W * f));
        H = std::max(8, static_cast<int>(H * f));
    }
    *outW = W;
    *outH = H;
}

int HistorySlot(int writeIndex, int i, int count) {
    if (count < 1) return 0;
    return ((writeIndex - 1 - std::min(i, count - 1)) % count + count) % count;
}

float HistoryInterval(bool hasDelay, float delay, float interval) {
    if (!hasDelay) return interval;
    return delay > 0.02f ? delay : 0.02f;
}

HistoryDecision DecideCapture(double lastCaptureTime, double now, bool rebuilt, float interval, bool sizeValid) {
    bool reset = true;
    double e = 0.0;
    if (lastCaptureTime >= 0.0) {
        e = now - lastCaptureTime;
        reset = e < 0.0 || e > kHistoryMaxGap || rebuilt;
    }
    // The interval as the 32-bit value it is, widened: 0.1f is slightly above 0.1, so a gap of
    // exactly 0.1 s does not capture yet.
    const bool capture = sizeValid && (reset || e >= static_cast<double>(interval));
    return {reset, capture};
}

bool EchoHistory::Compile() { return CompilePass(captureShader_, glsl::kHistoryCapture, "history capture"); }

bool EchoHistory::Allocate(int w, int h, int count) {
    bool ok = true;
    for (int slot = 0; slot < kHistorySlots; ++slot) {
        ring_[slot].Release();
        if (ok && slot < count) ok = ring_[slot].Create(w, h, GL_RGBA8);
    }
    // A failed slot leaves the ones after it uncreated; the next frame sees a size that differs
    // from 0 x 0 and tries again.
    if (!ok) {
        for (RenderTarget& t : ring_) t.Release();
    }
    width_ = ok ? w : 0;
    height_ = ok ? h : 0;
    return ok;
}

void EchoHistory::Run(const HistorySettings& settings, const ParamSource& params, GLuint input, float maxU,
                      float maxV, const FrameSizes& sizes, double hostTime, const ffglex::FFGLScreenQuad& quad) {
    const int count = std::min(settings.count, kHistorySlots);
    if (count <= 0) return;
    int W = 0, H = 0;
    HistorySize(sizes.hostW, sizes.hostH, settings.scale, &W, &H);

    bool rebuilt = false;
    if (W != width_ || H != height_ || !ring_[0].Exists()) {
        Allocate(W, H, count);
        rebuilt = true;
    }

    float delay = 0.0f;
    const bool hasDelay = params.ReadParam("Delay", &delay);
    const float interval = HistoryInterval(hasDelay, delay, settings.interval);
    const double now = hostTime;
    const HistoryDecision d = DecideCapture(lastCaptureTime_, now, rebuilt, interval, width_ > 0 && height_ > 0);
    if (!d.capture) return;

    auto write = [&](int slot) {
        RunPass(captureShader_, ring_[slot], quad, {{"inputTexture", input, 0}},
                [&](ffglex::FFGLShader& s) { s.Set("maxUV", maxU, maxV); });
        timeStamps_[slot] = now;
        ++slotWrites_;
    };
    if (d.reset) {
        for (int slot = 0; slot < count; ++slot) write(slot);
        writeIndex_ = 0;
    } else {
        write(writeIndex_);
        writeIndex_ = (writeIndex_ + 1) % count;
    }
    glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
    // A host time that is not a number is never kept: the next valid time starts afresh.
    lastCaptureTime_ = std::isfinite(now) ? now : -1.0;
}

bool EchoHistory::BindForMain(ffglex::FFGLShader& main, int count, double hostTime) const {
    count = std::min(count, kHistorySlots);
    if (count <= 0 || width_ <= 0 || height_ <= 0) return false;
    float age[kHistorySlots];
    for (int i = 0; i < kHistorySlots; ++i) {
        const int slot = HistorySlot(writeIndex_, i, count);
        glActiveTexture(GL_TEXTURE0 + kHistoryFirstUnit + static_cast<GLuint>(i));
        glBindTexture(GL_TEXTURE_2D, ring_[slot].texture);
        main.SetInt(kEchoSamplers[i], static_cast<int>(kHistoryFirstUnit) + i);
        const float a = static_cast<float>(hostTime - timeStamps_[slot]);
        age[i] = a > 0.0f ? a : 0.0f;
    }
    glActiveTexture(GL_TEXTURE0);
    main.Set("echoAge", age[0], age[1], age[2], age[3]);
    main.SetInt("echoCount", count);
    return true;
}

void EchoHistory::UnbindFromMain() {
    for (GLuint i = 0; i < static_cast<GLuint>(kHistorySlots); ++i) {
        glActiveTexture(GL_TEXTURE0 + kHistoryFirstUnit + i);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

void EchoHistory::Clean() {
    captureShader_.FreeGLResources();
    for (RenderTarget& t : ring_) t.Release();
    width_ = height_ = 0;
    writeIndex_ = 0;
    lastCaptureTime_ = -1.0;
}

}  // namespace zirod
