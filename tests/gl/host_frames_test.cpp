// Input upload with hardware padding and output readback: orientation, padding and the picture
// surviving a trip through a plugin that honours maxUV.
#include <gtest/gtest.h>

#include "GLTestContext.h"
#include "host/FFGLHost.h"
#include "host/Frames.h"
#include "host/Performer.h"

namespace {

// Checks a picture's path through the fxhost classes: an image is uploaded into a GL texture,
// either read back raw or drawn by the passthrough plugin into an output target, and compared with
// its source. Images here store the top row first while GL stores the bottom row first, so the
// comparisons flip y. Padding is recognised by its exact colour, which tells a plugin that sampled
// past the picture from one that did not. The tests need the GL context of the base fixture and
// release their GL objects themselves.
class HostFrames : public noxtest::GLTest {};

// The input texture's texels as stored, bottom row first.
std::vector<std::uint8_t> TexelsOf(GLuint texture, int w, int h) {
    // glGetTexImage takes no size and writes the whole of level 0, so w and h must be the
    // texture's full hardware size, padding included; smaller values would overrun this buffer.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

// Colours are premultiplied: alpha is set first because red and green are scaled by it and so
// never exceed it. Red grows with x, green with y, which makes a flipped or shifted copy show. For
// w = 40, x = 39: alpha is 128 + 123 = 251 and red 39 * 251 / 40 = 244.
fxhost::Image Gradient(int w, int h) {
    fxhost::Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.Pixel(x, y);
            p[3] = static_cast<std::uint8_t>(128 + (x * 127) / w);
            p[0] = static_cast<std::uint8_t>(x * p[3] / w);
            p[1] = static_cast<std::uint8_t>(y * p[3] / h);
            p[2] = 0;
        }
    return img;
}

// An exact match on all four bytes; a texel blended from picture and padding does not count.
bool IsPadding(const std::uint8_t* p) { return std::equal(p, p + 4, fxhost::kPaddingColour); }

TEST_F(HostFrames, UploadPutsThePictureBottomLeftInsideLoudPadding) {
    fxhost::InputTexture input;
    const fxhost::Image img = Gradient(40, 20);
    std::string err;
    ASSERT_TRUE(input.Upload(img, 64, 32, &err)) << err;
    const FFGLTextureStruct& rec = *input.Record();
    EXPECT_EQ(rec.Width, 40u);
    EXPECT_EQ(rec.Height, 20u);
    EXPECT_EQ(rec.HardwareWidth, 64u);
    EXPECT_EQ(rec.HardwareHeight, 32u);
    // Indexes a readback of the 64-wide hardware texture, four bytes per texel; the stride is
    // fixed, so it suits only that width.
    auto texel = [&](const std::vector<std::uint8_t>& t, int x, int y) { return &t[(y * 64 + x) * 4]; };
    std::vector<std::uint8_t> t = TexelsOf(rec.Handle, 64, 32);
    // GL row 0 is the picture's bottom row.
    EXPECT_TRUE(std::equal(img.Pixel(0, 19), img.Pixel(0, 19) + 4, texel(t, 0, 0)));
    // The picture's top right pixel: image row 0 of 20 becomes GL row 19.
    EXPECT_TRUE(std::equal(img.Pixel(39, 0), img.Pixel(39, 0) + 4, texel(t, 39, 19)));
    // The first column right of the picture, the first row above it, and the far corner of the
    // texture.
    EXPECT_TRUE(IsPadding(texel(t, 40, 0)));
    EXPECT_TRUE(IsPadding(texel(t, 0, 20)));
    EXPECT_TRUE(IsPadding(texel(t, 63, 31)));

    // Same hardware size: the texture is kept. A smaller picture must not leave the old one's
    // edge where padding belongs.
    const GLuint handle = rec.Handle;
    ASSERT_TRUE(input.Upload(Gradient(30, 10), 64, 32, &err)) << err;
    EXPECT_EQ(input.Record()->Handle, handle);
    t = TexelsOf(handle, 64, 32);
    // Both texels lay inside the old 40x20 picture and lie outside the new 30x10 one: column 35 is
    // past its width, row 15 above its height.
    EXPECT_TRUE(IsPadding(texel(t, 35, 5)));
    EXPECT_TRUE(IsPadding(texel(t, 5, 15)));
    input.Release();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The input handed over as other hosts hand theirs: the texture has exactly the sampling and
// storage asked for, holds the picture, and is made again when the options change.
TEST_F(HostFrames, TheInputTextureIsSampledAndStoredAsItsOptionsSay) {
    struct Case {
        const char* what;
        GLenum wrapS, wrapT, minFilter, magFilter;
        GLint maxLevel;
        bool mipmaps;
        GLenum format;
    } cases[] = {
        {"fxhost's own", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR, 0, false, GL_RGBA8},
        {"GL's defaults left", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR, 1000, false, GL_RGBA8},
        {"per axis, nearest", GL_MIRRORED_REPEAT, GL_CLAMP_TO_BORDER, GL_NEAREST, GL_NEAREST, 0, false, GL_RGBA16F},
        {"mipmapped", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 1000, true, GL_RGBA32F},
        {"sRGB", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR, 0, false, GL_SRGB8_ALPHA8},
    };
    // One input serves all the cases, so each change of options has to take effect on a texture
    // that already exists.
    const fxhost::Image picture = Gradient(32, 16);
    fxhost::InputTexture input;
    for (const Case& c : cases) {
        // The first case is what an input without options gets: the texture fxhost always made.
        if (&c != &cases[0]) {
            fxhost::InputTextureOptions o;
            o.wrapS = c.wrapS;
            o.wrapT = c.wrapT;
            o.minFilter = c.minFilter;
            o.magFilter = c.magFilter;
            o.maxLevel = c.maxLevel;
            o.generateMipmaps = c.mipmaps;
            o.internalFormat = c.format;
            input.SetOptions(o);
        }
        std::string err;
        // With 0 for both hardware sizes the texture is as large as the picture, 32x16, which the
        // readback and the level 1 width below rely on.
        ASSERT_TRUE(input.Upload(picture, 0, 0, &err)) << c.what << ": " << err;
        const GLuint texture = input.Handle();
        glBindTexture(GL_TEXTURE_2D, texture);
        // Queries whatever texture is bound, so the binding has to stay until the last parameter
        // is read.
        auto parameter = [](GLenum name) {
            GLint v = 0;
            glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
            return static_cast<GLenum>(v);
        };
        EXPECT_EQ(parameter(GL_TEXTURE_WRAP_S), c.wrapS) << c.what;
        EXPECT_EQ(parameter(GL_TEXTURE_WRAP_T), c.wrapT) << c.what;
        EXPECT_EQ(parameter(GL_TEXTURE_MIN_FILTER), c.minFilter) << c.what;
        EXPECT_EQ(parameter(GL_TEXTURE_MAG_FILTER), c.magFilter) << c.what;
        EXPECT_EQ(static_cast<GLint>(parameter(GL_TEXTURE_MAX_LEVEL)), c.maxLevel) << c.what;
        GLint format = 0, levelOneWidth = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        // Level 1 of a 32-wide texture is 16 wide; a level that was never specified reports 0,
        // which shows that no mipmaps were made.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &levelOneWidth);
        EXPECT_EQ(static_cast<GLenum>(format), c.format) << c.what;
        EXPECT_EQ(levelOneWidth, c.mipmaps ? 16 : 0) << c.what;
        glBindTexture(GL_TEXTURE_2D, 0);
        // Stored as uploaded (an sRGB texture keeps the encoded bytes; sampling decodes them).
        const std::vector<std::uint8_t> t = TexelsOf(texture, 32, 16);
        // The two opposite corners of the flip: image row 15 is GL row 0, image row 0 is GL row
        // 15. The half and full float formats hold 8-bit values finely enough to give the same
        // bytes back.
        EXPECT_TRUE(std::equal(picture.Pixel(5, 15), picture.Pixel(5, 15) + 4, &t[(0 * 32 + 5) * 4])) << c.what;
        EXPECT_TRUE(std::equal(picture.Pixel(31, 0), picture.Pixel(31, 0) + 4, &t[(15 * 32 + 31) * 4])) << c.what;
        // The same options keep the texture from frame to frame.
        ASSERT_TRUE(input.Upload(picture, 0, 0, &err)) << c.what << ": " << err;
        EXPECT_EQ(input.Handle(), texture) << c.what;
    }
    input.Release();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Only GL's bottom row is painted red, because glClear obeys the scissor box. In the image that
// read returns it must be row 3, the last of four. Row 0 must still be zero, alpha included, so
// the target also has to start out transparent black.
TEST_F(HostFrames, ReadbackReturnsTheTopRowFirst) {
    fxhost::OutputTarget out;
    std::string err;
    ASSERT_TRUE(out.Create(8, 4, &err)) << err;
    out.BindForPlugin();
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 8, 1);  // GL's bottom row
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    const fxhost::Image img = out.Read();
    EXPECT_EQ(img.Pixel(3, 3)[0], 255);
    EXPECT_EQ(img.Pixel(3, 0)[0], 0);
    EXPECT_EQ(img.Pixel(3, 0)[3], 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    out.Release();
}

// The same padded input is drawn twice, first within maxUV and then across the whole texture. The
// 64x36 picture in a 128x64 texture ends at u = 0.5 and v = 0.5625.
TEST_F(HostFrames, APaddedPictureSurvivesAPluginThatHonoursMaxUVAndExposesOneThatDoesNot) {
    fxhost::FFGLHost host;
    std::string err;
    ASSERT_TRUE(host.Load(NOX_TEST_PASSTHROUGH_PATH, &err)) << err;
    ASSERT_TRUE(host.Initialise());
    fxhost::InputTexture input;
    fxhost::OutputTarget out;
    const fxhost::Image picture = fxhost::RenderPerformer(64, 36, 0.7);
    ASSERT_TRUE(input.Upload(picture, 128, 64, &err)) << err;
    ASSERT_TRUE(out.Create(64, 36, &err)) << err;
    out.BindForPlugin();
    FFInstanceID inst = host.Instantiate({0, 0, 64, 36});
    ASSERT_NE(inst, nullptr);

    out.BindForPlugin();
    ASSERT_TRUE(host.ProcessOpenGL(inst, {input.Record()}, out.Framebuffer()));
    const fxhost::Image honest = out.Read();
    // Texel centres map to texel centres, so the copy is exact but for rounding.
    int worst = 0;
    // The largest difference over every byte, alpha included, so one wrong pixel is enough to
    // fail.
    for (std::size_t i = 0; i < picture.rgba.size(); ++i)
        worst = std::max(worst, std::abs(int(honest.rgba[i]) - int(picture.rgba[i])));
    EXPECT_LE(worst, 1);

    ASSERT_TRUE(host.SetParameter(inst, 1, 8.0f));  // "Ignore MaxUV"
    out.BindForPlugin();
    ASSERT_TRUE(host.ProcessOpenGL(inst, {input.Record()}, out.Framebuffer()));
    const fxhost::Image careless = out.Read();
    int padding = 0;
    // Counts output pixels of pure padding colour. The picture fills 2304 of the 8192 texels, so
    // about 72% of the output should be padding; asking for more than a quarter (576 pixels)
    // leaves ample room for blended edges.
    for (std::size_t i = 0; i < careless.rgba.size(); i += 4) padding += IsPadding(&careless.rgba[i]);
    EXPECT_GT(padding, 64 * 36 / 4) << "sampling the whole hardware texture must show the padding";

    host.Deinstantiate(inst);
    host.Deinitialise();
    // Checked after the instance and the plugin are shut down, so violations recorded during
    // teardown count too. The message is evaluated only when the expectation fails, so front() is
    // not called on an empty list.
    EXPECT_TRUE(host.Violations().empty()) << host.Violations().front();
    input.Release();
    out.Release();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace
