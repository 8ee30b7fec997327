#include "plugin/RURO_SmearTracer.h"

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
    SetupEffect(zirod::SmearTracerEffectSource(), true, 9, 0);
}

RURO_SmearTracer::~RURO_SmearTracer() = default;
