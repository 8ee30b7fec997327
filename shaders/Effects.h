// The fragment texts of the concrete effects, as handed to SetupEffect.
#pragma once

#include <string>

namespace zirod {

const std::string& SmearTracerEffectSource();
// What SmearTracer draws where its look cannot reach (the main pass's quiet tiles).
const std::string& SmearTracerQuietSource();

}  // namespace zirod
