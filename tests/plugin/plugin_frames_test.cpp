// Frames through the plugin: failures that must leave the host's framebuffer alone, the render
// scales and the blit, and the GL state every frame hands back.
#include "PluginFixture.h"

using noxtest::PluginTest;

namespace {
// Compares all four channels exactly, with no tolerance, and stops at the first pixel that
// differs. An image with zero width or height counts as equal, because the loops never run.
bool AllPixelsEqual(const fxhost::Image& img, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t* p = img.Pixel(x, y);
            if (p[0] != r || p[1] != g || p[2] != b || p[3] != a) return false;
        }
    return true;
}
}  // namespace

TEST_F(PluginTest, AFrameWithoutInputFailsAndDrawsNothing) {
    FFInstanceID id = Instantiate(32, 32);
    ASSERT_NE(id, nullptr);
    ASSERT_TRUE(output.Create(32, 32));
    output.BindForPlugin();
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_FALSE(host->ProcessOpenGL(id, {}, output.Framebuffer()));
    EXPECT_FALSE(host->ProcessOpenGL(id, {nullptr}, output.Framebuffer()));
    // The picture size is a plausible 32 x 32, but the hardware size and the handle are 0, so this
    // record has to be refused just like the missing and the null one above.
    FFGLTextureStruct noHardware{32, 32, 0, 0, 0};
    EXPECT_FALSE(host->ProcessOpenGL(id, {&noHardware}, output.Framebuffer()));
    // The clear colour as bytes: 0.2 * 255 = 51, 0.4 * 255 = 102, 0.6 * 255 = 153. It has to
    // survive all three refused frames.
    EXPECT_TRUE(AllPixelsEqual(output.Read(), 51, 102, 153, 255));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(PluginTest, RenderScalesDrawTheWholeOutput) {
    // "50%" on 20 x 20 renders 16 x 16 and the blit stretches it back; "Full" draws directly.
    auto opaque = noxtest::KeyedDisc(20, 20, 10, 10, 100);  // the disc covers everything
    for (float scale : {0.0f, 1.0f, 2.0f, 3.0f}) {
        FFInstanceID id = Instantiate(20, 20);
        ASSERT_NE(id, nullptr);
        ASSERT_TRUE(host->SetParameter(id, 9, 0.0f));  // Mix 0: the picture as it came
        ASSERT_TRUE(host->SetParameter(id, 20, scale));
        fxhost::Image out;
        ASSERT_TRUE(RenderFrame(id, opaque, 20, 20, &out)) << scale;
        // The second frame runs on whatever the first one left in the instance, and the comparison
        // below comes after both.
        ASSERT_TRUE(RenderFrame(id, opaque, 20, 20, &out)) << scale;
        EXPECT_TRUE(AllPixelsEqual(out, 230, 180, 90, 255)) << "Render_Scale " << scale;
        Deinstantiate(id);
    }
}

TEST_F(PluginTest, HardwarePaddingIsNeverSampled) {
    FFInstanceID id = Instantiate(40, 24);
    ASSERT_NE(id, nullptr);
    ASSERT_TRUE(host->SetParameter(id, 9, 0.0f));  // Mix 0
    auto opaque = noxtest::KeyedDisc(40, 24, 20, 12, 100);
    fxhost::Image out;
    // The 40 x 24 picture sits in a 64 x 32 texture, so its valid coordinates end at 40/64 = 0.625
    // and 24/32 = 0.75.
    ASSERT_TRUE(RenderFrame(id, opaque, 40, 24, &out, 64, 32));
    EXPECT_TRUE(AllPixelsEqual(out, 230, 180, 90, 255));
}

TEST_F(PluginTest, ResizeAndViewportChangesKeepRendering) {
    FFInstanceID id = Instantiate(32, 18);
    ASSERT_NE(id, nullptr);
    auto disc = noxtest::KeyedDisc(48, 27, 24, 13, 8);
    ASSERT_TRUE(RenderFrame(id, disc, 32, 18, nullptr));
    ASSERT_TRUE(host->Resize(id, {0, 0, 48, 27}));
    ASSERT_TRUE(RenderFrame(id, disc, 48, 27, nullptr));
    // An empty viewport has to be accepted, and the next frame must still draw at 48 x 27.
    ASSERT_TRUE(host->Resize(id, {0, 0, 0, 0}));
    ASSERT_TRUE(RenderFrame(id, disc, 48, 27, nullptr));
}
