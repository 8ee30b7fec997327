// The fragment texts of the concrete effects, as handed to SetupEffect.
#pragma once

#include <string>

namespace zirod {

const std::string& SmearTracerEffectSource();

}  // namespace zirod
