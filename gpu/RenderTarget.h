// A render target: one framebuffer object with a single 2-D colour texture (linear filtering,
// clamp-to-edge, no mipmaps; GL_RGBA32UI targets filter nearest, as integer textures must), and
// the process-wide pool of shared GL_RGBA8 targets.
// A RenderTarget is a plain value: no destructor releases it; its owner calls Release (in Clean).
// Its names are deleted only with the context they were made on current (ffgl/OwnContext.h).
#pragma once

#include <GL/glew.h>

#include "ffgl/FFGL.h"

namespace zirod {

struct RenderTarget {
    GLint width = 0;
    GLint height = 0;
    GLenum internalFormat = 0;
    GLuint framebuffer = 0;
    GLuint depthBuffer = 0;
    GLuint texture = 0;
    void* context = nullptr;  // the GL context the names were made on

    bool Exists() const { return framebuffer != 0; }
    // Fails, changing nothing, when the target already exists; on any GL failure the target is
    // left released.
    bool Create(GLint w, GLint h, GLenum format);
    // Deletes the names when their context is current, else leaves them to it; either way the
    // target forgets them. Safe to call twice.
    void Release();
    FFGLTextureStruct TextureRecord() const {
        return {static_cast<FFUInt32>(width), static_cast<FFUInt32>(height), static_cast<FFUInt32>(width),
                static_cast<FFUInt32>(height), texture};
    }
};

// Releases and re-creates `t` unless it already exists at this size and format.
bool EnsureTarget(RenderTarget& t, GLint w, GLint h, GLenum format);

struct PoolEntry;
using PoolHandle = PoolEntry*;

// Pool of GL_RGBA8 targets shared per GL context and size. Acquire leaves `handle` holding an
// entry of exactly (w, h) on the current context, or empty on failure.
bool PoolAcquire(PoolHandle& handle, GLint w, GLint h);
void PoolRelease(PoolHandle& handle);
const RenderTarget* PoolTarget(PoolHandle handle);
// Number of entries in the pool and the reference count of an entry (for tests).
int PoolEntryCount();
int PoolRefCount(PoolHandle handle);

}  // namespace zirod
