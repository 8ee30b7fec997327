// Linux side of the platform interface.
#include "platform/Platform.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace platform {

namespace {
using GetContextFn = void* (*)();

// Resolves a context query from whichever GL window-system library the host process loaded;
// the plugin links neither, so it loads in EGL and GLX hosts alike.
GetContextFn Resolve(const char* symbol, const char* library) {
    void* fn = dlsym(RTLD_DEFAULT, symbol);
    if (!fn) {
        if (void* lib = dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) fn = dlsym(lib, symbol);
    }
    return reinterpret_cast<GetContextFn>(fn);
}

struct ContextQueries {
    GetContextFn egl = Resolve("eglGetCurrentContext", "libEGL.so.1");
    GetContextFn glx = Resolve("glXGetCurrentContext", "libGLX.so.0");
};
}  // namespace

void* CurrentGLContext() {
    static const ContextQueries q;
    if (q.egl) {
        if (void* c = q.egl()) return c;
    }
    if (q.glx) {
        if (void* c = q.glx()) return c;
    }
    return nullptr;
}

bool GetEnv(const char* name, std::string* value) {
    const char* v = name ? std::getenv(name) : nullptr;
    if (!v) return false;
    if (value) *value = v;
    return true;
}

std::int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::int64_t WallClockNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace platform
