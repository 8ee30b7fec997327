/*
 * Supplies the default parameter access of a plugin, the registration of the library's plugin and
 * the one-time loading of OpenGL functions. A static CFFGLPluginInfo fills its records and stores
 * its own address, which RegisteredPlugin later hands out. Loading is separate from registration
 * because it needs a current GL context.
 */
#include "ffgl/FFGLPlugin.h"

#include <GL/glew.h>

#include <cstring>
#include <mutex>

#include "ffgl/Log.h"

FFResult CFFGLPlugin::SetFloatParameter(unsigned index, float value) {
    ffglqs::Param* p = GetParam(index);
    if (!p) return ffgl::FF_FAIL;
    p->SetValue(value);
    return ffgl::FF_SUCCESS;
}

// A missing parameter reads as 0, which a caller can't tell from a stored 0.
float CFFGLPlugin::GetFloatParameter(unsigned index) {
    ffglqs::Param* p = GetParam(index);
    return p ? p->GetValue() : 0.0f;
}

// Text is refused by default; a plugin with text parameters has to override this and
// GetTextParameter.
FFResult CFFGLPlugin::SetTextParameter(unsigned, const char*) { return ffgl::FF_FAIL; }

const char* CFFGLPlugin::GetTextParameter(unsigned) { return nullptr; }

namespace ffgl {

namespace {
// Initialised to null at compile time, so a registration running in another file's static
// initialisation can't be overwritten afterwards.
const CFFGLPluginInfo* gRegistered = nullptr;

// Zero-fills, then copies at most size bytes: "AB" into 4 bytes gives A, B, 0, 0, while "ABCD"
// leaves no terminator.
void CopyField(char* dst, std::size_t size, const char* src) {
    std::memset(dst, 0, size);
    if (!src) return;
    for (std::size_t i = 0; i < size && src[i]; ++i) dst[i] = src[i];
}
}  // namespace

CFFGLPluginInfo::CFFGLPluginInfo(PluginFactory factory, const char* uniqueId, const char* name, unsigned apiMajor,
                                 unsigned apiMinor, unsigned pluginMajor, unsigned pluginMinor,
                                 unsigned pluginType, const char* description, const char* about)
    : description_(description ? description : ""), about_(about ? about : ""), factory_(factory) {
    info_.APIMajorVersion = apiMajor;
    info_.APIMinorVersion = apiMinor;
    CopyField(info_.PluginUniqueID, sizeof(info_.PluginUniqueID), uniqueId);
    CopyField(info_.PluginName, sizeof(info_.PluginName), name);
    info_.PluginType = pluginType;
    extended_.PluginMajorVersion = pluginMajor;
    extended_.PluginMinorVersion = pluginMinor;
    // These point into this object's own strings, so it must stay in place while the record is in
    // use.
    extended_.Description = description_.c_str();
    extended_.About = about_.c_str();
    extended_.FreeFrameExtendedDataSize = 0;
    extended_.FreeFrameExtendedDataBlock = nullptr;
    // With several registrations, the last one constructed wins.
    gRegistered = this;
}

const CFFGLPluginInfo* RegisteredPlugin() { return gRegistered; }

bool LoadGLEntryPoints() {
    static std::mutex m;
    static bool attempted = false;
    static bool succeeded = false;
    std::lock_guard<std::mutex> lock(m);
    // A failure is remembered too, so a later call returns false without retrying.
    if (attempted) return succeeded;
    attempted = true;
    // Must be set before glewInit, which otherwise may skip functions that a core profile context
    // doesn't advertise.
    glewExperimental = GL_TRUE;
    GLenum result = glewInit();
    // Debian's GLEW is built for GLX: under an EGL context it loads the core entry points and then
    // reports that it found no GLX display. What matters is whether the entry points we use exist.
#ifdef GLEW_ERROR_NO_GLX_DISPLAY
    bool acceptable = result == GLEW_OK || result == GLEW_ERROR_NO_GLX_DISPLAY;
#else
    bool acceptable = result == GLEW_OK;
#endif
    succeeded = acceptable && glCreateShader && glCreateProgram && glLinkProgram && glGenFramebuffers &&
                glBindFramebuffer && glFramebufferTexture2D && glCheckFramebufferStatus &&
                glGenVertexArrays && glBindVertexArray && glGenBuffers && glUniform1f && glUniform2f &&
                glActiveTexture && glGenQueries && glQueryCounter && glGetQueryObjectui64v &&
                glIsProgram && glDeleteProgram;
    if (!succeeded) Log("Nox SmearTracer: loading the OpenGL entry points failed");
    return succeeded;
}

}  // namespace ffgl
