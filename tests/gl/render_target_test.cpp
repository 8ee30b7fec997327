// Render targets and the pool of shared GL_RGBA8 targets.
#include <gtest/gtest.h>

#include "GLObjects.h"
#include "GLTestContext.h"
#include "gpu/RenderTarget.h"

using noxtest::GLTest;
using zirod::PoolHandle;

// Exercises a single render target first, then the pool that lets several handles share one
// target. Results are checked against GL itself as well as against the objects' own fields, so a
// name that outlives its release would show. The pool test is one sequence in which each step
// relies on the reference counts left by the step before, and it returns to the shared context
// before releasing the handle that belongs there.
TEST_F(GLTest, RenderTargetCreateAndRelease) {
    struct {
        GLenum format, type;
    } cases[] = {{GL_RGBA8, GL_UNSIGNED_NORMALIZED}, {GL_RGBA16F, GL_FLOAT}, {GL_RGBA32F, GL_FLOAT}};
    for (const auto& c : cases) {
        zirod::RenderTarget t;
        ASSERT_TRUE(t.Create(8, 4, c.format));
        EXPECT_FALSE(t.Create(16, 16, c.format));  // exists: refused, untouched
        EXPECT_EQ(t.width, 8);
        glBindTexture(GL_TEXTURE_2D, t.texture);
        GLint type = 0, minFilter = 0, wrap = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_RED_TYPE, &type);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(static_cast<GLenum>(type), c.type);
        // GL's own defaults are a mipmapped min filter and a repeating wrap, so these two values
        // show that Create set both.
        EXPECT_EQ(minFilter, GL_LINEAR);
        EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
        FFGLTextureStruct rec = t.TextureRecord();
        EXPECT_EQ(rec.HardwareWidth, 8u);
        EXPECT_EQ(rec.Handle, t.texture);
        t.Release();
        EXPECT_FALSE(t.Exists());
        EXPECT_EQ(t.width, 0);
        t.Release();  // nothing held: harmless
    }
}

TEST_F(GLTest, RenderTargetTheDriverRejectsStaysReleased) {
    const noxtest::GLObjectCounts before = noxtest::CountGLObjects();
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    zirod::RenderTarget t;
    // One past the driver's limit, then a zero width: both ends of the valid range.
    EXPECT_FALSE(t.Create(maxSize + 1, 4, GL_RGBA8));
    EXPECT_FALSE(t.Create(0, 4, GL_RGBA8));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));  // refused before GL complains
    EXPECT_FALSE(t.Exists());
    // A refused Create must leave no GL object behind.
    EXPECT_EQ(noxtest::CountGLObjects(), before);
    ASSERT_TRUE(t.Create(4, 4, GL_RGBA8));  // a valid size afterwards works
    t.Release();
}

TEST_F(GLTest, PoolSharesPerSizeAndContext) {
    // Counts below are relative to this, so entries already in the pool do not matter.
    const int entries = zirod::PoolEntryCount();
    PoolHandle a = nullptr, b = nullptr;
    ASSERT_TRUE(zirod::PoolAcquire(a, 128, 72));
    ASSERT_TRUE(zirod::PoolAcquire(b, 128, 72));
    EXPECT_EQ(a, b);
    EXPECT_EQ(zirod::PoolRefCount(a), 2);
    EXPECT_EQ(zirod::PoolEntryCount(), entries + 1);
    // Kept as a plain name, because the handle is nulled on release while GL can still be asked
    // about the framebuffer.
    const GLuint fbo = zirod::PoolTarget(a)->framebuffer;
    ASSERT_TRUE(zirod::PoolAcquire(a, 128, 72));  // same size again: nothing changes
    EXPECT_EQ(zirod::PoolRefCount(a), 2);

    zirod::PoolRelease(a);
    EXPECT_EQ(a, nullptr);
    EXPECT_TRUE(glIsFramebuffer(fbo));  // b still holds it
    ASSERT_TRUE(zirod::PoolAcquire(b, 64, 36));  // a new size: the old entry goes with its last handle
    EXPECT_FALSE(glIsFramebuffer(fbo));
    // The 128 by 72 entry went from two holders to one to none, and the 64 by 36 entry replaced
    // it, so the total is unchanged.
    EXPECT_EQ(zirod::PoolEntryCount(), entries + 1);

    PoolHandle other = nullptr;
    {
        fxhost::GLContext second;
        std::string err;
        ASSERT_TRUE(second.Create(&err)) << err;
        ASSERT_TRUE(zirod::PoolAcquire(other, 64, 36));
        EXPECT_NE(other, b);  // same size, other context: its own entry
        EXPECT_EQ(zirod::PoolEntryCount(), entries + 2);
        // Released while its own context still exists, because GL names mean something only in the
        // context that made them.
        zirod::PoolRelease(other);
        second.Destroy();
    }
    noxtest::SharedContext();
    zirod::PoolRelease(b);
    EXPECT_EQ(zirod::PoolEntryCount(), entries);
    PoolHandle failed = nullptr;
    // A refused size must leave the handle null, so there is nothing to release.
    EXPECT_FALSE(zirod::PoolAcquire(failed, 0, 0));
    EXPECT_EQ(failed, nullptr);
}
