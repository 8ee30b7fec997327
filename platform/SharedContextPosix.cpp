// EGL side of the shared context. The plugin links no window-system library: every EGL call is
// resolved from the one the host process loaded.
#include "platform/SharedContext.h"

#include <dlfcn.h>

#include <cstdint>

namespace platform {

namespace {
using EGLDisplay = void*;
using EGLContext = void*;
using EGLConfig = void*;
using EGLint = std::int32_t;
using EGLBoolean = unsigned int;
// EGL's token values are defined here because no EGL header is included; the type aliases above
// stand in for its types in the same way.
constexpr EGLint kNone = 0x3038, kConfigId = 0x3028, kOpenGLApi = 0x30A2;
constexpr EGLint kMajor = 0x3098, kMinor = 0x30FB, kProfile = 0x30FD, kCoreBit = 0x1;

// Searches the global scope first, then a libEGL that is already loaded but private to its opener.
// Gives null when neither has the symbol, and does not load the library itself.
template <typename Fn>
Fn Resolve(const char* symbol) {
    void* fn = dlsym(RTLD_DEFAULT, symbol);
    if (!fn) {
        if (void* lib = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD)) fn = dlsym(lib, symbol);
    }
    return reinterpret_cast<Fn>(fn);
}

// The member initializers do all the lookups, so constructing the object fills the table.
struct Egl {
    EGLDisplay (*getCurrentDisplay)() = Resolve<EGLDisplay (*)()>("eglGetCurrentDisplay");
    EGLContext (*getCurrentContext)() = Resolve<EGLContext (*)()>("eglGetCurrentContext");
    EGLBoolean (*queryContext)(EGLDisplay, EGLContext, EGLint, EGLint*) =
        Resolve<EGLBoolean (*)(EGLDisplay, EGLContext, EGLint, EGLint*)>("eglQueryContext");
    EGLBoolean (*chooseConfig)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*) =
        Resolve<EGLBoolean (*)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*)>("eglChooseConfig");
    EGLBoolean (*bindAPI)(unsigned) = Resolve<EGLBoolean (*)(unsigned)>("eglBindAPI");
    EGLContext (*createContext)(EGLDisplay, EGLConfig, EGLContext, const EGLint*) =
        Resolve<EGLContext (*)(EGLDisplay, EGLConfig, EGLContext, const EGLint*)>("eglCreateContext");
    EGLBoolean (*makeCurrent)(EGLDisplay, void*, void*, EGLContext) =
        Resolve<EGLBoolean (*)(EGLDisplay, void*, void*, EGLContext)>("eglMakeCurrent");
    EGLBoolean (*destroyContext)(EGLDisplay, EGLContext) =
        Resolve<EGLBoolean (*)(EGLDisplay, EGLContext)>("eglDestroyContext");
    unsigned (*queryApi)() = Resolve<unsigned (*)()>("eglQueryAPI");
    // All or nothing: CreateSharedGLContext checks this once and makes no object otherwise. The
    // other functions can therefore call through the table without null checks as long as they
    // hold a non-null context.
    bool Complete() const {
        return getCurrentDisplay && getCurrentContext && queryContext && chooseConfig && bindAPI && createContext &&
               makeCurrent && destroyContext && queryApi;
    }
};
const Egl& TheEgl() {
    static const Egl egl;
    return egl;
}
}  // namespace

// The display is kept beside the context because EGL needs both to make it current or destroy it,
// possibly on a thread where no display is current.
struct SharedGLContext {
    EGLDisplay display = nullptr;
    EGLContext context = nullptr;
};

SharedGLContext* CreateSharedGLContext(bool share) {
    const Egl& egl = TheEgl();
    if (!egl.Complete()) return nullptr;
    EGLContext host = egl.getCurrentContext();
    EGLDisplay display = egl.getCurrentDisplay();
    // A GLX host has no current EGL context and stops here, as does a host whose bound API is
    // OpenGL ES.
    if (!host || !display || egl.queryApi() != static_cast<unsigned>(kOpenGLApi)) return nullptr;
    // The host's config, or none when it made its context without one.
    EGLint id = 0;
    EGLConfig config = nullptr;
    // An id of 0 means the host's context has no config; config then stays null and is passed on
    // that way.
    if (egl.queryContext(display, host, kConfigId, &id) && id != 0) {
        // A config id identifies a single config, so anything but exactly one match is a failure.
        const EGLint want[] = {kConfigId, id, kNone};
        EGLint n = 0;
        if (!egl.chooseConfig(display, want, &config, 1, &n) || n != 1) return nullptr;
    }
    // Name and value pairs closed by kNone; they ask for a 4.1 core profile whatever version the
    // host uses.
    const EGLint attribs[] = {kMajor, 4, kMinor, 1, kProfile, kCoreBit, kNone};
    EGLContext ours = egl.createContext(display, config, share ? host : nullptr, attribs);
    if (!ours) return nullptr;
    return new SharedGLContext{display, ours};
}

// bindAPI has to run first, since makeCurrent acts on the bound API. Both surfaces are null, so
// the context has no default framebuffer and drawing needs a framebuffer object.
bool MakeSharedGLContextCurrent(SharedGLContext* c) {
    const Egl& egl = TheEgl();
    // The bound API is per thread, and a new thread starts with OpenGL ES.
    return c && egl.bindAPI(static_cast<unsigned>(kOpenGLApi)) &&
           egl.makeCurrent(c->display, nullptr, nullptr, c->context);
}

void ReleaseSharedGLContextCurrent(SharedGLContext* c) {
    if (c) TheEgl().makeCurrent(c->display, nullptr, nullptr, nullptr);
}

void DestroySharedGLContext(SharedGLContext* c) {
    if (!c) return;
    // The fields are read here, so the handle can be deleted only afterwards.
    TheEgl().destroyContext(c->display, c->context);
    delete c;
}

// No EGL call is made, so the context stays alive, but the pointer is as invalid afterwards as
// after DestroySharedGLContext. Null is harmless.
void ForgetSharedGLContext(SharedGLContext* c) { delete c; }

}  // namespace platform
