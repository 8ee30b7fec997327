// A test-only recorder of GL draw calls, built as a shared library that the draw-state suite is
// linked with and that CTest also preloads (LD_PRELOAD), so its glDrawArrays and friends come
// before the GL library's for every module of the process, a plugin loaded with dlopen included.
// Entry points a loader looks up by name (glXGetProcAddressARB, as GLEW on Linux does, or
// eglGetProcAddress) are handed out wrapped as well.
//
// While recording is on, each draw is described before it reaches the driver: the program in use,
// the draw framebuffer's colour format, the blend state, and for every sampler uniform of the
// program the texture on its unit (target, internal format) with the sampler state it is read
// with (wrap modes, filters, level range; a bound sampler object's own values win). Texture names
// are left out: drivers build code for the state, not for the object; an instanced draw is
// described as the same draw made once. The description only reads
// GL state (the active unit is restored) and raises no GL error.
#pragma once

#include <string>
#include <vector>

#define NOX_RECORDER_API __attribute__((visibility("default")))

namespace noxrecorder {

// Starts recording on every thread; earlier records are dropped.
NOX_RECORDER_API void Start();
// Stops and hands back the draws since Start, in order, one description each.
NOX_RECORDER_API std::vector<std::string> Stop();
// True when the process's look-up of glDrawArrays finds the recorder's: false means the library
// was not preloaded, and a module's draws could reach the driver unseen.
NOX_RECORDER_API bool Interposing();

}  // namespace noxrecorder
