// WGL side of the shared context: made with wglCreateContextAttribsARB on the host's device
// context, sharing with the host's context, and made current with that device context on our
// thread (it only ever draws into framebuffer objects of its own).
#include "platform/SharedContext.h"

#include <windows.h>

namespace platform {

namespace {
constexpr int kMajor = 0x2091, kMinor = 0x2092, kProfile = 0x9126, kCoreBit = 0x1;
using CreateContextAttribs = HGLRC(WINAPI*)(HDC, HGLRC, const int*);
}  // namespace

struct SharedGLContext {
    HDC dc = nullptr;
    HGLRC context = nullptr;
};

SharedGLContext* CreateSharedGLContext(bool share) {
    HDC dc = wglGetCurrentDC();
    HGLRC host = wglGetCurrentContext();
    if (!dc || !host) return nullptr;
    auto create = reinterpret_cast<CreateContextAttribs>(
        reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    if (!create) return nullptr;
    const int attribs[] = {kMajor, 4, kMinor, 1, kProfile, kCoreBit, 0};
    HGLRC ours = create(dc, share ? host : nullptr, attribs);
    if (!ours) return nullptr;
    return new SharedGLContext{dc, ours};
}

bool MakeSharedGLContextCurrent(SharedGLContext* c) { return c && wglMakeCurrent(c->dc, c->context) == TRUE; }

void ReleaseSharedGLContextCurrent(SharedGLContext*) { wglMakeCurrent(nullptr, nullptr); }

void DestroySharedGLContext(SharedGLContext* c) {
    if (!c) return;
    wglDeleteContext(c->context);
    delete c;
}

void ForgetSharedGLContext(SharedGLContext* c) { delete c; }

}  // namespace platform
