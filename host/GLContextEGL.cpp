// EGL surfaceless context for Linux: Mesa's surfaceless platform needs no X server or GPU.
#include "host/GLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glew.h>

namespace fxhost {

namespace {
EGLDisplay SurfacelessDisplay() {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return EGL_NO_DISPLAY;
    return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}
}  // namespace

GLContext::~GLContext() { Destroy(); }

bool GLContext::Create(std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = what;
        Destroy();
        return false;
    };
    EGLDisplay dpy = SurfacelessDisplay();
    if (dpy == EGL_NO_DISPLAY) return fail("no EGL surfaceless display");
    display_ = dpy;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(dpy, &major, &minor)) return fail("eglInitialize failed");
    if (!eglBindAPI(EGL_OPENGL_API)) return fail("eglBindAPI(EGL_OPENGL_API) failed");
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4,
                              EGL_CONTEXT_MINOR_VERSION, 1,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                              EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (ctx == EGL_NO_CONTEXT) return fail("eglCreateContext for GL 4.1 core failed");
    context_ = ctx;
    if (!MakeCurrent()) return fail("eglMakeCurrent failed");
    // The host's own GL calls go through GLEW too. Debian's GLEW is built for GLX and reports
    // GLEW_ERROR_NO_GLX_DISPLAY under EGL after loading the core entry points; judge by those.
    glewExperimental = GL_TRUE;
    glewInit();
    if (!glGenFramebuffers || !glCreateShader || !glGenVertexArrays) return fail("GL entry points missing");
    return true;
}

bool GLContext::MakeCurrent() {
    if (!context_) return false;
    return eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                          static_cast<EGLContext>(context_)) == EGL_TRUE;
}

void GLContext::ReleaseCurrent() {
    EGLDisplay dpy = eglGetCurrentDisplay();
    if (dpy != EGL_NO_DISPLAY) eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void GLContext::Destroy() {
    if (context_) {
        if (eglGetCurrentContext() == static_cast<EGLContext>(context_)) ReleaseCurrent();
        eglDestroyContext(static_cast<EGLDisplay>(display_), static_cast<EGLContext>(context_));
        context_ = nullptr;
    }
    // The display is shared by every context of the process; it is never terminated here.
    display_ = nullptr;
}

}  // namespace fxhost
