// The draws the watch (host/PluginWatch.h) shows fxhost check: each is checked for reading the
// host's output texture while drawing into it.
#include "tools/check/Check.h"

#include <GL/glew.h>

#include "host/PluginWatch.h"

namespace fxhost {
namespace check {

namespace {

// ---------------------------------------------------------------------------------------------
// Feedback: a draw into the host's framebuffer that samples its colour texture

GLuint gHostFbo = 0, gHostTexture = 0;
void* gHostContext = nullptr;  // names are the context's own: another context's fbo 1 is another
std::vector<std::string> gFeedback;

void CheckFeedback(const char* draw) {
    if (!gHostTexture || platform::CurrentGLContext() != gHostContext) return;
    GLint fbo = 0, program = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (fbo == 0 || static_cast<GLuint>(fbo) != gHostFbo || program == 0) return;
    GLint uniforms = 0, active = GL_TEXTURE0;
    glGetProgramiv(static_cast<GLuint>(program), GL_ACTIVE_UNIFORMS, &uniforms);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (GLint i = 0; i < uniforms; ++i) {
        char name[256];
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(static_cast<GLuint>(program), static_cast<GLuint>(i), sizeof name, &length, &size, &type, name);
        if (type != GL_SAMPLER_2D && type != GL_INT_SAMPLER_2D && type != GL_UNSIGNED_INT_SAMPLER_2D) continue;
        GLint unit = -1;
        glGetUniformiv(static_cast<GLuint>(program), glGetUniformLocation(static_cast<GLuint>(program), name), &unit);
        if (unit < 0) continue;
        GLint bound = 0;
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        if (static_cast<GLuint>(bound) == gHostTexture)
            gFeedback.push_back(std::string(draw) + " drew into the host's framebuffer while sampling its colour "
                                "texture (the sampler " + Safe(name) + " on unit " + std::to_string(unit) + ")");
    }
    glActiveTexture(static_cast<GLenum>(active));
    while (glGetError() != GL_NO_ERROR) {
    }
}

}  // namespace

void SetHostTarget(unsigned framebuffer, unsigned texture) {
    gHostFbo = framebuffer;
    gHostTexture = texture;
    gHostContext = platform::CurrentGLContext();
    SetHostFramebuffer(framebuffer);
    SetDrawObserver(&CheckFeedback);
}

std::vector<std::string> TakeFeedback() {
    std::vector<std::string> f;
    f.swap(gFeedback);
    return f;
}

}  // namespace check
}  // namespace fxhost
