// Fixture for the analysis field tests: an AnalysisFields with every program compiled, the screen
// quad, synthetic input textures (keyed discs, bars, flat colours, ramps) and read-back of any
// texture as float RGBA. Inputs are premultiplied, like everything the host hands the plugin.
#pragma once

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "GLObjects.h"
#include "GLTestContext.h"
#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/Scoped.h"
#include "framework/passes/AnalysisFields.h"

namespace noxtest {

struct Px {
    float r = 0, g = 0, b = 0, a = 0;
};

// Straight colour c (grey when one value) at alpha a, premultiplied.
inline Px Premul(float r, float g, float b, float a) { return {r * a, g * a, b * a, a}; }
inline Px Grey(float y, float a = 1.0f) { return Premul(y, y, y, a); }

struct Image {
    int w = 0, h = 0;
    std::vector<Px> px;
    const Px& At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
    // Bilinear read at uv with clamp-to-edge, as the GPU samples a linear texture.
    Px Sample(float u, float v) const {
        u = std::min(1.0f, std::max(0.0f, u));
        v = std::min(1.0f, std::max(0.0f, v));
        float fx = u * w - 0.5f, fy = v * h - 0.5f;
        int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        float tx = fx - x0, ty = fy - y0;
        auto at = [&](int x, int y) {
            return At(std::min(w - 1, std::max(0, x)), std::min(h - 1, std::max(0, y)));
        };
        auto lerp = [](const Px& p, const Px& q, float t) {
            return Px{p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
        };
        return lerp(lerp(at(x0, y0), at(x0 + 1, y0), tx), lerp(at(x0, y0 + 1), at(x0 + 1, y0 + 1), tx), ty);
    }
};

// Reads a 2-D texture of w x h through a temporary framebuffer.
inline Image ReadTexture(GLuint texture, int w, int h) {
    Image img;
    img.w = w;
    img.h = h;
    img.px.resize(static_cast<size_t>(w) * h);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    {
        ffglex::ScopedFBOBinding bind(fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, img.px.data());
    }
    glDeleteFramebuffers(1, &fbo);
    return img;
}

// A host input texture: hardware size hwW x hwH holding a picture of w x h in its lower-left part.
class InputTexture {
public:
    using Picture = std::function<Px(float u, float v)>;  // u, v over the picture, texel centres

    void Create(int w, int h, int hwW, int hwH, GLenum format = GL_RGBA32F) {
        Release();
        w_ = w;
        h_ = h;
        hwW_ = hwW;
        hwH_ = hwH;
        glGenTextures(1, &tex_);
        glBindTexture(GL_TEXTURE_2D, tex_);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), hwW, hwH, 0, GL_RGBA, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    void Create(int w, int h, GLenum format = GL_RGBA32F) { Create(w, h, w, h, format); }

    // Fills the picture; the padding outside it is transparent black.
    void Upload(const Picture& picture) {
        std::vector<Px> data(static_cast<size_t>(hwW_) * hwH_);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                data[static_cast<size_t>(y) * hwW_ + x] = picture((x + 0.5f) / w_, (y + 0.5f) / h_);
        glBindTexture(GL_TEXTURE_2D, tex_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, hwW_, hwH_, GL_RGBA, GL_FLOAT, data.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    void Fill(Px c) {
        Upload([c](float, float) { return c; });
    }

    FFGLTextureStruct Record() const {
        return {static_cast<FFUInt32>(w_), static_cast<FFUInt32>(h_), static_cast<FFUInt32>(hwW_),
                static_cast<FFUInt32>(hwH_), tex_};
    }
    float MaxU() const { return static_cast<float>(w_) / static_cast<float>(hwW_); }
    float MaxV() const { return static_cast<float>(h_) / static_cast<float>(hwH_); }
    GLuint Handle() const { return tex_; }
    void Release() {
        if (tex_) glDeleteTextures(1, &tex_);
        tex_ = 0;
    }

private:
    GLuint tex_ = 0;
    int w_ = 0, h_ = 0, hwW_ = 0, hwH_ = 0;
};

// A premultiplied disc of colour c (straight) on transparent black; centre and radius in picture
// pixels, edge anti-aliased over one pixel.
inline InputTexture::Picture Disc(float cx, float cy, float radius, int w, int h, Px c = {1, 1, 1, 1}) {
    return [=](float u, float v) {
        float dx = u * w - cx, dy = v * h - cy;
        float cover = std::min(1.0f, std::max(0.0f, radius + 0.5f - std::sqrt(dx * dx + dy * dy)));
        return Premul(c.r, c.g, c.b, c.a * cover);
    };
}

// One frame's inputs for the field stages, with the values FXBase would hand them.
struct FrameSetup {
    zirod::FieldParams p;
    float prevDt = 1.0f / 60.0f;  // stepDt as the previous frame left it
    float dt = 1.0f / 60.0f;      // this frame's new stepDt
    float scale = 1.0f;
    int renderW = 96, renderH = 54;
    bool motionReveal = false;
    bool inertiaWanted = false;
    int viewportW = 96, viewportH = 54;
};

class FieldsTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        ASSERT_TRUE(quad.Initialise());
        ASSERT_TRUE(CompileAll());
    }
    bool CompileAll() {
        return fields.CompileMask() && fields.CompileBlur() && fields.CompileMotion() && fields.CompilePhysics() &&
               fields.CompileStabilise() && fields.CompileSmoothing() && fields.CompileInertia();
    }
    // As after a GL de-initialisation and a new initialisation of the instance.
    bool Restart() {
        fields.Clean();
        return CompileAll();
    }
    void TearDown() override {
        fields.Clean();
        input.Release();
        quad.Release();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // What a scenario may leave behind: the test's own input texture and nothing else.
    static noxtest::GLObjectCounts PlusInput(noxtest::GLObjectCounts c) {
        c.textures += 1;
        return c;
    }

    // Field allocation for a plugin viewport, as the frame does it.
    bool Allocate(unsigned vpW, unsigned vpH, bool* reallocated = nullptr) {
        int w = 0, h = 0;
        zirod::FieldSize(vpW, vpH, &w, &h);
        bool r = false;
        bool ok = fields.AllocateFields(w, h, true, true, &r);
        if (reallocated) *reallocated = r;
        return ok;
    }

    // The field stages in frame order; returns the current input.
    GLuint RunFrame(const FrameSetup& f) {
        FFGLTextureStruct rec = input.Record();
        GLuint in = fields.RunStabilise(rec, f.scale, f.renderW, f.renderH, f.motionReveal, f.p, f.prevDt, quad);
        fields.RunMask(in, input.MaxU(), input.MaxV(), f.p, f.prevDt, quad);
        fields.RunMotion(in, input.MaxU(), input.MaxV(), f.p, f.prevDt, quad);
        fields.RunPhysics(f.dt, f.p, quad);
        fields.RunInertia(f.inertiaWanted, f.p, f.viewportW, f.viewportH, quad);
        return in;
    }

    Image Field(GLuint texture) { return ReadTexture(texture, fields.FieldWidth(), fields.FieldHeight()); }
    Image MaskField() { return Field(fields.MaskFieldTexture()); }
    Image MotionField() { return Field(fields.MotionFieldTexture()); }
    Image PhysField() { return Field(fields.PhysFieldTexture()); }
    Image Stabilised() {
        return ReadTexture(fields.StabilisedTexture(), fields.StabilisedWidth(), fields.StabilisedHeight());
    }

    ffglex::FFGLScreenQuad quad;
    zirod::AnalysisFields fields;
    InputTexture input;
};

}  // namespace noxtest
