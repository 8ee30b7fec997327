#include "framework/FrameMath.h"

#include <algorithm>
#include <cmath>

namespace zirod {

int RoundHalfAway(float v) { return static_cast<int>(std::lround(v)); }

float RenderScale(float renderScaleValue, int w, int h) {
    switch (RoundHalfAway(renderScaleValue)) {
    case 1:
        return 1.0f;
    case 2:
        return 0.75f;
    case 3:
        return 0.5f;
    default: {
        // "Auto": keep the pixel count at or below 3840 x 2160, and skip reductions under 8 %.
        double pixels = static_cast<double>(w) * static_cast<double>(h);
        if (pixels > 1.0) {
            double t = std::sqrt(8294400.0 / pixels);
            if (t < 0.92) return static_cast<float>(t);
        }
        return 1.0f;
    }
    }
}

void FieldSize(unsigned viewportW, unsigned viewportH, int* w, int* h) {
    double vw = std::max(1u, viewportW);
    double vh = std::max(1u, viewportH);
    double n = std::round(kFieldWidth * vh / vw);  // std::round rounds halves away from zero
    *w = kFieldWidth;
    *h = static_cast<int>(std::max(16.0, std::min(n, 1.0e6)));
}

FrameSizes ComputeFrameSizes(int hostX, int hostY, int hostW, int hostH, float renderScaleValue,
                             unsigned viewportW, unsigned viewportH, bool genericInertia) {
    FrameSizes s;
    s.hostX = hostX;
    s.hostY = hostY;
    s.hostW = hostW;
    s.hostH = hostH;
    s.scale = RenderScale(renderScaleValue, hostW, hostH);
    s.renderW = std::max(16, RoundHalfAway(static_cast<float>(hostW) * s.scale));
    s.unclampedRenderH = RoundHalfAway(static_cast<float>(hostH) * s.scale);
    s.renderH = std::max(16, s.unclampedRenderH);
    FieldSize(viewportW, viewportH, &s.fieldW, &s.fieldH);
    s.inertiaPreWanted = genericInertia && static_cast<double>(s.renderW) * static_cast<double>(s.renderH) > 4000000.0;
    return s;
}

float StepDt(double p, double n) {
    // Written so that a host time that is not a number also takes the first-frame step: a NaN
    // would otherwise reach the physics and stay in its feedback targets for good.
    if (!(p >= 0.0) || !(p < n)) return 1.0f / 60.0f;
    double d = n - p;
    if (d < 1.0 / 240.0) return static_cast<float>(1.0 / 240.0);
    if (d > 1.0 / 15.0) return static_cast<float>(1.0 / 15.0);
    return static_cast<float>(d);
}

}  // namespace zirod
