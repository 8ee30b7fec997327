// A GL context of our own that shares objects (programs, shaders, textures, buffers, syncs) with
// the host's: made while the host's context is current on the calling thread, then made current
// on a thread of ours. Linux: EGL (resolved at run time, like CurrentGLContext; a GLX host gets
// none); Windows: WGL with the host's device context. Null wherever one cannot be made; callers
// then keep all their GL work on the host's context.
#pragma once

namespace platform {

struct SharedGLContext;

// Needs the host's context current on this thread. With `share` false the context is on the same
// display and driver but shares nothing: what is made on it is out of the host's sight.
SharedGLContext* CreateSharedGLContext(bool share = true);
// On the thread that will use it; false when the window system refuses.
bool MakeSharedGLContextCurrent(SharedGLContext* context);
// On that thread again, before it ends: leaves no context current there.
void ReleaseSharedGLContextCurrent(SharedGLContext* context);
// From any thread once no thread has it current.
void DestroySharedGLContext(SharedGLContext* context);
// Frees only our handle of the context and leaves the context itself to the window system, which
// frees it with its display (or its process): for contexts that must outlive the library.
void ForgetSharedGLContext(SharedGLContext* context);

}  // namespace platform
