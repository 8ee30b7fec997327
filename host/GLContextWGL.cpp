// WGL context for Windows (and Wine): a hidden window whose device context carries a GL 4.1
// core-profile context made with wglCreateContextAttribsARB. The entry point of that call only
// exists once some context is current, so a legacy context is made first and dropped after.
#include "host/GLContext.h"

#include <GL/glew.h>
#include <GL/wglew.h>
#include <windows.h>

namespace fxhost {

namespace {
const wchar_t kWindowClass[] = L"NoxFxhostGLWindow";

bool RegisterWindowClass() {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Restores whatever context was current when it was made.
class SavedCurrent {
public:
    SavedCurrent() : dc_(wglGetCurrentDC()), rc_(wglGetCurrentContext()) {}
    ~SavedCurrent() { wglMakeCurrent(dc_, rc_); }

private:
    HDC dc_;
    HGLRC rc_;
};
}  // namespace

GLContext::~GLContext() { Destroy(); }

bool GLContext::Create(std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = what;
        Destroy();
        return false;
    };
    Destroy();
    if (!RegisterWindowClass()) return fail("RegisterClassW failed");
    // Never shown: the host renders into framebuffer objects only.
    HWND wnd = CreateWindowExW(0, kWindowClass, L"fxhost", WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                               0, 0, 64, 64, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!wnd) return fail("CreateWindowExW failed");
    window_ = wnd;
    HDC dc = GetDC(wnd);
    if (!dc) return fail("GetDC failed");
    dc_ = dc;

    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.cDepthBits = 24;
    pfd.cStencilBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    const int format = ChoosePixelFormat(dc, &pfd);
    if (format == 0 || !SetPixelFormat(dc, format, &pfd)) return fail("no OpenGL pixel format");

    PFNWGLCREATECONTEXTATTRIBSARBPROC createContextAttribs = nullptr;
    {
        HGLRC legacy = wglCreateContext(dc);
        if (!legacy) return fail("wglCreateContext failed");
        {
            SavedCurrent saved;
            if (wglMakeCurrent(dc, legacy)) {
                createContextAttribs = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
                    reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
            }
        }
        wglDeleteContext(legacy);
    }
    if (!createContextAttribs) return fail("wglCreateContextAttribsARB is not available");
    const int attribs[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 4,
                           WGL_CONTEXT_MINOR_VERSION_ARB, 1,
                           WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_CORE_PROFILE_BIT_ARB,
                           0};
    HGLRC ctx = createContextAttribs(dc, nullptr, attribs);
    if (!ctx) return fail("wglCreateContextAttribsARB for GL 4.1 core failed");
    context_ = ctx;
    if (!MakeCurrent()) return fail("wglMakeCurrent failed");
    // The host's own GL calls go through GLEW too; a core context needs glewExperimental.
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) return fail("glewInit failed");
    if (!glGenFramebuffers || !glCreateShader || !glGenVertexArrays) return fail("GL entry points missing");
    return true;
}

bool GLContext::MakeCurrent() {
    if (!context_) return false;
    return wglMakeCurrent(static_cast<HDC>(dc_), static_cast<HGLRC>(context_)) == TRUE;
}

void GLContext::ReleaseCurrent() { wglMakeCurrent(nullptr, nullptr); }

void GLContext::Destroy() {
    if (context_) {
        if (wglGetCurrentContext() == static_cast<HGLRC>(context_)) ReleaseCurrent();
        wglDeleteContext(static_cast<HGLRC>(context_));
        context_ = nullptr;
    }
    if (dc_) {
        ReleaseDC(static_cast<HWND>(window_), static_cast<HDC>(dc_));
        dc_ = nullptr;
    }
    if (window_) {
        DestroyWindow(static_cast<HWND>(window_));
        window_ = nullptr;
    }
    display_ = nullptr;
}

}  // namespace fxhost
