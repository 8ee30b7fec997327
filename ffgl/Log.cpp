/*
 * Passes each message, on the calling thread, to the debugger output on Windows, then to standard
 * output and last to the host callback held in an atomic pointer.
 */
#include "ffgl/Log.h"

#include <atomic>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ffgl {

namespace {
std::atomic<FFGLLogCallback> gCallback{nullptr};
}

void SetLogCallbackFunction(FFGLLogCallback callback) { gCallback.store(callback); }

void Log(const std::string& message) {
#ifdef _WIN32
    OutputDebugStringA((message + "\n").c_str());
#endif
    std::fprintf(stdout, "%s\n", message.c_str());
    std::fflush(stdout);
    if (FFGLLogCallback cb = gCallback.load()) cb(message.c_str());
}

}  // namespace ffgl
