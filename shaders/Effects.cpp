// Effect texts live in shaders/effects/*.glsl and are embedded byte for byte.
#include "shaders/Effects.h"

#include <cstddef>

namespace zirod {

namespace glsl {
extern const char* const kSmearTracer;
extern const std::size_t kSmearTracerSize;
extern const char* const kSmearTracerQuiet;
extern const std::size_t kSmearTracerQuietSize;
}  // namespace glsl

const std::string& SmearTracerEffectSource() {
    static const std::string text(glsl::kSmearTracer, glsl::kSmearTracerSize);
    return text;
}

const std::string& SmearTracerQuietSource() {
    static const std::string text(glsl::kSmearTracerQuiet, glsl::kSmearTracerQuietSize);
    return text;
}

}  // namespace zirod
