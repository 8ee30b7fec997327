#include "gpu/RenderTarget.h"

#include <mutex>
#include <vector>

#include "ffgl/OwnContext.h"
#include "ffgl/Scoped.h"
#include "platform/NeverDestroyed.h"
#include "platform/Platform.h"

namespace zirod {

bool RenderTarget::Create(GLint w, GLint h, GLenum format) {
    if (Exists()) return false;
    // Sizes the driver cannot hold are refused before GL sees them, so a bad size fails without
    // leaving a GL error for the host to find.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (w < 1 || h < 1 || w > maxSize || h > maxSize) {
        Release();
        return false;
    }
    width = w;
    height = h;
    internalFormat = format;
    context = platform::CurrentGLContext();
    glGenFramebuffers(1, &framebuffer);
    if (framebuffer == 0) {
        Release();
        return false;
    }
    glGenTextures(1, &texture);
    if (texture == 0) {
        Release();
        return false;
    }
    // Integer textures cannot be filtered: with linear filtering they would be incomplete.
    const bool integer = format == GL_RGBA32UI;
    const GLint filter = integer ? GL_NEAREST : GL_LINEAR;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, integer ? GL_RGBA_INTEGER : GL_RGBA,
                 integer ? GL_UNSIGNED_INT : format == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLenum status;
    {
        ffglex::ScopedFBOBinding bind(framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        Release();
        return false;
    }
    return true;
}

void RenderTarget::Release() {
    width = 0;
    height = 0;
    const int names = (framebuffer ? 1 : 0) + (depthBuffer ? 1 : 0) + (texture ? 1 : 0);
    if (names > 0 && ffglex::MayDelete(context, names)) {
        if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
        if (depthBuffer) glDeleteRenderbuffers(1, &depthBuffer);
        if (texture) glDeleteTextures(1, &texture);
    } else if (names > 0) {
        ffglex::Leave(context, ffglex::GLName::Framebuffer, framebuffer);
        ffglex::Leave(context, ffglex::GLName::Renderbuffer, depthBuffer);
        ffglex::Leave(context, ffglex::GLName::Texture, texture);
    }
    framebuffer = depthBuffer = texture = 0;
    context = nullptr;
}

bool EnsureTarget(RenderTarget& t, GLint w, GLint h, GLenum format) {
    if (t.Exists() && t.width == w && t.height == h && t.internalFormat == format) return true;
    t.Release();
    return t.Create(w, h, format);
}

struct PoolEntry {
    void* context;
    GLint width;
    GLint height;
    GLenum format;
    int refCount;
    RenderTarget target;
};

namespace {
// The process-wide list. The list object lives in static storage and is never destroyed, so an
// instance released during process exit still finds it; its heap block is given back whenever
// the list empties, so unloading the module after the last release leaves nothing allocated.
// The lock guards only the list and the reference counts: instances on other threads (other
// contexts) edit the same list. GL work runs outside it.
struct Pool {
    std::mutex mutex;
    std::vector<PoolEntry*> entries;
};
Pool& ThePool() { return platform::NeverDestroyed<Pool>(); }
}  // namespace

bool PoolAcquire(PoolHandle& handle, GLint w, GLint h) {
    void* context = platform::CurrentGLContext();
    if (handle && handle->context == context && handle->width == w && handle->height == h &&
        handle->format == GL_RGBA8 && handle->target.Exists())
        return true;
    PoolRelease(handle);
    Pool& pool = ThePool();
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        for (PoolEntry* e : pool.entries) {
            if (e->context == context && e->width == w && e->height == h && e->format == GL_RGBA8 &&
                e->target.Exists()) {
                ++e->refCount;
                handle = e;
                return true;
            }
        }
    }
    auto* e = new PoolEntry{context, w, h, GL_RGBA8, 1, RenderTarget{}};
    if (!e->target.Create(w, h, GL_RGBA8)) {
        e->target.Release();
        delete e;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.entries.push_back(e);
    }
    handle = e;
    return true;
}

void PoolRelease(PoolHandle& handle) {
    PoolEntry* e = handle;
    handle = nullptr;
    if (!e) return;
    Pool& pool = ThePool();
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (e->refCount-- >= 2) return;
        for (auto it = pool.entries.begin(); it != pool.entries.end(); ++it) {
            if (*it == e) {
                pool.entries.erase(it);
                break;
            }
        }
        if (pool.entries.empty()) std::vector<PoolEntry*>().swap(pool.entries);
    }
    e->target.Release();
    delete e;
}

const RenderTarget* PoolTarget(PoolHandle handle) { return handle ? &handle->target : nullptr; }
int PoolEntryCount() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    return static_cast<int>(pool.entries.size());
}
int PoolRefCount(PoolHandle handle) {
    if (!handle) return 0;
    std::lock_guard<std::mutex> lock(ThePool().mutex);
    return handle->refCount;
}

}  // namespace zirod
