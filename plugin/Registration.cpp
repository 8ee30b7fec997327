// What the library registers with hosts: its information record and the instance factory.
#include <new>

#include "ffgl/FFGLPlugin.h"
#include "plugin/RURO_SmearTracer.h"

#ifndef NOX_VERSION_MAJOR
#define NOX_VERSION_MAJOR 1
#define NOX_VERSION_MINOR 0
#endif

namespace {

FFResult CreateInstance(CFFGLPlugin** instance) {
    if (!instance) return ffgl::FF_FAIL;
    *instance = new (std::nothrow) RURO_SmearTracer();
    return *instance ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

const ffgl::CFFGLPluginInfo gPluginInfo(CreateInstance, "X7R2", "Nox SmearTracer", 2, 1, NOX_VERSION_MAJOR,
                                        NOX_VERSION_MINOR, ffgl::FF_EFFECT,
                                        "", "");

}  // namespace
