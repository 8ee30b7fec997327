// Everything that differs between operating systems, behind one small interface. This is the
// only place with #ifdef _WIN32; the rest of the library calls these functions.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The GL context current on this thread, as an opaque value: equal for the same context,
// different for different ones, nullptr when none is current. Linux: whichever of EGL and GLX has
// a context current (both resolved at run time); Windows: wglGetCurrentContext.
void* CurrentGLContext();

// Reads an environment variable; false when it does not exist. An empty value exists.
bool GetEnv(const char* name, std::string* value);

// Nanoseconds from an arbitrary origin; never goes back.
std::int64_t MonotonicNs();
// Wall-clock nanoseconds since the Unix epoch; may jump when the clock is set.
std::int64_t WallClockNs();

}  // namespace platform
