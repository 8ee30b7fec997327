// The per-frame arithmetic of the pipeline as plain functions: render scale and size, field size,
// the framework step and the bar clock. Kept free of GL so it can be tested on its own.
#pragma once

namespace zirod {

constexpr int kFieldWidth = 480;

struct FrameSizes {
    int hostX = 0, hostY = 0, hostW = 0, hostH = 0;  // host viewport at the start of the frame
    float scale = 1.0f;                               // render scale
    int renderW = 16, renderH = 16;                   // render size, each side at least 16
    int unclampedRenderH = 0;                         // round(h * s) before the limit of 16
    int fieldW = kFieldWidth, fieldH = 16;
    bool inertiaPreWanted = false;
};

// Scale for a Render_Scale value (absent: pass the "Auto" index 0) and a w x h host viewport.
float RenderScale(float renderScaleValue, int w, int h);
// Nearest integer, halves away from zero, on 32-bit floats.
int RoundHalfAway(float v);
// (480, max(16, round(480 * H / W))) for the stored viewport, each side taken as at least 1.
void FieldSize(unsigned viewportW, unsigned viewportH, int* w, int* h);
FrameSizes ComputeFrameSizes(int hostX, int hostY, int hostW, int hostH, float renderScaleValue,
                             unsigned viewportW, unsigned viewportH, bool genericInertia);

// Framework step: stepDt from the host time now and at the previous step (-1 = none).
float StepDt(double lastStepHostTime, double hostTime);

}  // namespace zirod
