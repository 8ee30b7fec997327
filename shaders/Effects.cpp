// Effect texts live in shaders/effects/*.glsl and are embedded byte for byte.
#include "shaders/Effects.h"

#include <cstddef>

namespace zirod {

namespace glsl {
extern const char* const kSmearTracer;
extern const std::size_t kSmearTracerSize;
}  // namespace glsl

const std::string& SmearTracerEffectSource() {
    static const std::string text(glsl::kSmearTracer, glsl::kSmearTracerSize);
    return text;
}

}  // namespace zirod
