// The main programs compute each pixel's i_uv from its window position (effect_main_wrapper.glsl,
// ffglqs::PixelCoordinateFor), so that tile quads give a pixel the coordinate the one screen quad
// gives it. Pictures hold only while that value is the interpolated one bit for bit: a coordinate
// one rounding step off moves a trail's search across the person's edge at some pixels.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FloatTarget.h"
#include "GLTestContext.h"
#include "GlslProbe.h"
#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "ffgl/ShaderHeader.h"
#include "shaders/Composer.h"

namespace noxtest {
namespace {

class PixelCoordinate : public GLTest {
protected:
    void TearDown() override {
        interpolated_.FreeGLResources();
        computed_.FreeGLResources();
        quad_.Release();
    }

    // The red and green channels of `program` drawn with the screen quad into the viewport
    // (x0, y0, w, h) of a target just large enough.
    std::vector<float> Draw(ffglex::FFGLShader& program, int x0, int y0, int w, int h, float mu, float mv) {
        FloatTarget t;
        std::vector<float> rgba(static_cast<std::size_t>(x0 + w) * (y0 + h) * 4);
        if (!t.Create(x0 + w, y0 + h)) {
            ADD_FAILURE() << "target";
            return rgba;
        }
        {
            ffglex::ScopedFBOBinding fbo(t.framebuffer);
            glViewport(x0, y0, w, h);
            ffglex::ScopedShaderBinding bound(program.GetGLID());
            program.Set("maxUV", mu, mv);
            ffglqs::SendPixelCoordinate(program, x0, y0, w, h, mu, mv);
            quad_.Draw();
            glReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_FLOAT, rgba.data());
        }
        t.Release();
        return rgba;
    }

    ffglex::FFGLShader interpolated_, computed_;
    ffglex::FFGLScreenQuad quad_;
};

TEST_F(PixelCoordinate, WindowPositionGivesTheInterpolatedCoordinateBitForBit) {
    // The interpolated i_uv as the fragment prefix declares it, and a composed main whose effect
    // shows the coordinate the wrapper computed (no displacement).
    const std::string plain = ffglqs::FragmentShaderPrefix() + "void main() { fragColor = vec4( i_uv, 0.0, 1.0 ); }\n";
    ASSERT_TRUE(interpolated_.Compile(ffglqs::EffectVertexShader(), plain, "interpolated"));
    const std::string effect = "void main() { fragColor = vec4( fxUV0, 0.0, 1.0 ); }\n";
    ASSERT_TRUE(computed_.Compile(ffglqs::EffectVertexShader(),
                                  FullFragmentText(zirod::ComposeEffectTexts(effect, {}).main, EffectParameters()),
                                  "computed"));
    ASSERT_TRUE(quad_.Initialise());
    struct Row {
        int x0, y0, w, h;
        float mu, mv;
        const char* what;
    } rows[] = {
        {0, 0, 320, 180, 1.0f, 1.0f, "16:9"},
        {0, 0, 203, 117, 1.0f, 1.0f, "odd sizes"},
        {0, 0, 90, 90, 1.0f, 1.0f, "square: centres on the quad's diagonal"},
        {10, 30, 100, 100, 0.7f, 0.9f, "offset square viewport, part of the texture"},
        {6, 4, 300, 170, 300.0f / 512.0f, 170.0f / 256.0f, "offset viewport, padded texture"},
        {14, 8, 853, 479, 853.0f / 1024.0f, 479.0f / 512.0f, "odd, offset and padded"},
        {0, 0, 17, 600, 1.0f, 1.0f, "tall and narrow"},
    };
    for (const Row& r : rows) {
        const std::vector<float> want = Draw(interpolated_, r.x0, r.y0, r.w, r.h, r.mu, r.mv);
        const std::vector<float> got = Draw(computed_, r.x0, r.y0, r.w, r.h, r.mu, r.mv);
        int differ = 0, firstX = -1, firstY = -1;
        for (int y = r.y0; y < r.y0 + r.h; ++y)
            for (int x = r.x0; x < r.x0 + r.w; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * (r.x0 + r.w) + x) * 4;
                if (std::memcmp(&want[i], &got[i], 2 * sizeof(float)) != 0 && differ++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        EXPECT_EQ(differ, 0) << r.what << ": " << r.w << "x" << r.h << "+" << r.x0 << "+" << r.y0
                             << ", first at pixel (" << firstX << ", " << firstY << ")";
    }
}

}  // namespace
}  // namespace noxtest
