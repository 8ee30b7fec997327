#include "plugin/RURO_SmearTracer.h"

#include <algorithm>
#include <cmath>

#include "shaders/Effects.h"

using ffglqs::ParamRange;

RURO_SmearTracer::RURO_SmearTracer() {
    usesMotionField = true;
    AddParam(ParamRange::Create("Direction", 0.0f, {0.0f, 360.0f}));
    AddParam(ParamRange::Create("Length", 0.5f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Always", 0.5f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Split", 0.6f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Hue", 0.98f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Glow", 0.6f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Motion_Sens", 0.6f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Motion_Decay", 0.92f, {0.0f, 0.99f}));
    AddParam(ParamRange::Create("Volume_3D", 0.0f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Mix", 1.0f, {0.0f, 1.0f}));
    EnableQuietTiles(zirod::SmearTracerQuietSource(), [](const zirod::ParamSource& p, float resW, float resH) {
        // A band searches back along Direction up to Length x 0.5 x (0.2 + its hash) with the hash
        // below 1, one unit of P space per picture height (smear_tracer.glsl); the edge kernels
        // reach 1.5 pixels around a pixel and its split copies Split x 0.004 to each side; the
        // direction is given a hundredth of the reach for the GPU's own cosine and sine.
        float direction = 0.0f, length = 0.5f, split = 0.6f, volume = 0.0f;
        p.ReadParam("Direction", &direction);
        p.ReadParam("Length", &length);
        p.ReadParam("Split", &split);
        p.ReadParam("Volume_3D", &volume);
        const double aspect = static_cast<double>(resW) / std::max(1.0, static_cast<double>(resH));
        const double angle = std::fmod(static_cast<double>(direction), 360.0) * 3.14159265358979323846 / 180.0;
        const double reach = static_cast<double>(length) * 0.5 * 1.2;
        zirod::LookReach r;
        r.trailX = static_cast<float>(std::cos(angle) / aspect * reach);
        r.trailY = static_cast<float>(std::sin(angle) * reach);
        const double slack = 0.01 * std::fabs(reach);
        r.radiusX = static_cast<float>(std::fabs(split) * 0.004 + 2.0 / std::max(1.0f, resW) + slack / aspect);
        r.radiusY = static_cast<float>(2.0 / std::max(1.0f, resH) + slack);
        // vol3D leaves the colour as it is at an amount of 0.001 or less.
        r.constantsHold = volume <= 0.001f;
        return r;
    }, {"Volume_3D"});
    SetupEffect(zirod::SmearTracerEffectSource(), true, 9, 0);
}

RURO_SmearTracer::~RURO_SmearTracer() = default;
