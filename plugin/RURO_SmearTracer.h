// The concrete effect: smears the keyed performer along `Direction` in banded trails. It only
// declares its parameters and hands its shader text to the framework.
#pragma once

#include "framework/FXBase.h"

class RURO_SmearTracer : public zirod::FXBase {
public:
    RURO_SmearTracer();
    ~RURO_SmearTracer() override;
};
