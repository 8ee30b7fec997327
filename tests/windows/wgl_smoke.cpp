// wgl_smoke: the smallest proof that a Windows build gets the GL a Windows FFGL host gives a
// plugin: a hidden window with a 4.1 core-profile WGL context, under Wine on Mesa. Prints the
// context's strings, checks version and profile, and checks that the platform layer tells
// two contexts apart by wglGetCurrentContext. Exit code 0 when all holds.
#include <GL/glew.h>

#include <cstdio>
#include <string>

#include "host/GLContext.h"
#include "platform/Platform.h"

namespace {
int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "wgl_smoke: FAILED: %s\n", what);
        ++failures;
    }
}

const char* Text(GLenum name) {
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "(null)";
}
}  // namespace

int main() {
    fxhost::GLContext first;
    std::string error;
    if (!first.Create(&error)) {
        std::fprintf(stderr, "wgl_smoke: FAILED: context: %s\n", error.c_str());
        return 1;
    }
    std::printf("GL_VERSION: %s\nGL_RENDERER: %s\nGL_SHADING_LANGUAGE_VERSION: %s\n", Text(GL_VERSION),
                Text(GL_RENDERER), Text(GL_SHADING_LANGUAGE_VERSION));
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    Check(major > 4 || (major == 4 && minor >= 1), "GL version is at least 4.1");
    Check((profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0, "core profile");
    Check(glGetError() == GL_NO_ERROR, "no GL error after the queries");

    Check(platform::CurrentGLContext() == first.Handle(), "current context identity is the WGL handle");
    fxhost::GLContext second;
    Check(second.Create(&error), "second context");
    Check(platform::CurrentGLContext() == second.Handle(), "second context is current after Create");
    Check(first.Handle() != second.Handle(), "two contexts have different identities");
    Check(first.MakeCurrent() && platform::CurrentGLContext() == first.Handle(), "first context current again");
    fxhost::GLContext::ReleaseCurrent();
    Check(platform::CurrentGLContext() == nullptr, "no context after ReleaseCurrent");

    std::printf(failures ? "wgl_smoke: %d check(s) failed\n" : "wgl_smoke: ok\n", failures);
    return failures ? 1 : 0;
}
