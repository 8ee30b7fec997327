// Evaluates GLSL of the composed effect programs at chosen points. A probe is an effect text whose
// `vec4 probe( vec4 A, vec4 B )` is called once per texel of an N x 1 RGBA32F target with the
// point's arguments; the program is composed by ComposeEffectTexts and compiled exactly as the
// FFGL layer does it (fragment prefix, one uniform per parameter, composed text, effect vertex
// shader), so what passes here is what the plugin compiles.
#pragma once

#include <GL/glew.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FloatTarget.h"
#include "GLTestContext.h"
#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "ffgl/Scoped.h"
#include "ffgl/ShaderHeader.h"
#include "shaders/Composer.h"

namespace noxtest {

using Vec4 = std::array<float, 4>;

// The effect's 21 parameters in host order with their defaults; every one is a float uniform.
inline const std::vector<std::pair<std::string, float>>& EffectParameters() {
    static const std::vector<std::pair<std::string, float>> params = {
        {"Direction", 0.0f},   {"Length", 0.5f},     {"Always", 0.5f},       {"Split", 0.6f},
        {"Hue", 0.98f},        {"Glow", 0.6f},       {"Motion_Sens", 0.6f},  {"Motion_Decay", 0.92f},
        {"Volume_3D", 0.0f},   {"Mix", 1.0f},        {"Studio_3D", 0.0f},    {"Debris", 0.35f},
        {"Collide", 1.0f},     {"Ground", 1.0f},     {"Material", 0.0f},     {"Edge_Smooth", 0.8f},
        {"Inertia", 1.0f},     {"Scope", 1.0f},      {"Mask_Source", 0.0f},  {"Luma_Key", 0.12f},
        {"Render_Scale", 0.0f},
    };
    return params;
}

// The fragment text the FFGL layer compiles for a composed main (or pre / state) text.
inline std::string FullFragmentText(const std::string& composed,
                                    const std::vector<std::pair<std::string, float>>& params) {
    std::string text = ffglqs::FragmentShaderPrefix();
    for (const auto& p : params) text += ffglqs::ParameterUniformDeclaration(p.first, ffgl::FF_TYPE_STANDARD);
    return text + composed;
}

class GlslProbe : public GLTest {
protected:
    static constexpr int kMaxPoints = 64;

    void SetUp() override {
        GLTest::SetUp();
        params_ = EffectParameters();
    }

    void TearDown() override {
        shader_.FreeGLResources();
        quad_.Release();
        target_.Release();
        for (auto& t : textures_) glDeleteTextures(1, &t.second.texture);
        textures_.clear();
    }

    // Adds parameters beyond the effect's own (for switches that need them), before Build.
    void AddParameter(const std::string& name, float value) { params_.emplace_back(name, value); }

    // `body` defines `vec4 probe( vec4 A, vec4 B )`, written like effect code (library in scope,
    // built-in calls rewritten). Returns false with the compiler's message in the log.
    bool Build(const std::string& body, zirod::ComposeFlags flags = {false, false, false, false, false}) {
        const std::string source = body +
                                   "\nuniform vec4 probeA[64];\nuniform vec4 probeB[64];\n"
                                   "void main() { int n = int( gl_FragCoord.x ); "
                                   "fragColor = probe( probeA[ n ], probeB[ n ] ); }\n";
        return BuildComposed(zirod::ComposeEffectTexts(source, flags).main);
    }

    bool BuildComposed(const std::string& composedMain) {
        shader_.FreeGLResources();
        return shader_.Compile(ffglqs::EffectVertexShader(), FullFragmentText(composedMain, params_), "probe");
    }

    void SetParam(const std::string& name, float v) {
        for (auto& p : params_)
            if (p.first == name) p.second = v;
    }
    void SetUniform(const std::string& name, std::vector<float> v) { floats_[name] = std::move(v); }

    // A w x h RGBA32F texture from straight rows (bottom row first), bound to `sampler` on `unit`.
    void SetTexture(const std::string& sampler, GLuint unit, int w, int h, const std::vector<float>& rgba,
                    GLint filter = GL_LINEAR) {
        auto it = textures_.find(sampler);
        if (it != textures_.end()) glDeleteTextures(1, &it->second.texture);
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, rgba.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        textures_[sampler] = {tex, unit};
    }
    // A texture of one colour, 4 x 4 texels.
    void SetFlatTexture(const std::string& sampler, GLuint unit, Vec4 c) {
        std::vector<float> data;
        for (int i = 0; i < 16; ++i) data.insert(data.end(), c.begin(), c.end());
        SetTexture(sampler, unit, 4, 4, data);
    }

    // Evaluates probe(A[i], B[i]) for every point; B defaults to zeros.
    std::vector<Vec4> Run(const std::vector<Vec4>& A, std::vector<Vec4> B = {}) {
        B.resize(A.size(), Vec4{0, 0, 0, 0});
        return Draw(static_cast<int>(A.size()), 1, [&](ffglex::FFGLShader& s) {
            GLint la = glGetUniformLocation(s.GetGLID(), "probeA");
            GLint lb = glGetUniformLocation(s.GetGLID(), "probeB");
            if (la >= 0) glUniform4fv(la, static_cast<GLsizei>(A.size()), A[0].data());
            if (lb >= 0) glUniform4fv(lb, static_cast<GLsizei>(B.size()), B[0].data());
        });
    }

    // Draws the built program over a w x h target (resolution defaults to its size) and reads it.
    template <typename Extra>
    std::vector<Vec4> Draw(int w, int h, Extra&& extra) {
        std::vector<Vec4> out;
        if (!shader_.IsReady() || w < 1 || h < 1) {
            ADD_FAILURE() << "probe not built or bad size";
            return out;
        }
        if (!quad_.Valid() && !quad_.Initialise()) {
            ADD_FAILURE() << "quad";
            return out;
        }
        if (target_.width != w || target_.height != h) {
            target_.Release();
            if (!target_.Create(w, h)) {
                ADD_FAILURE() << "probe target";
                return out;
            }
        }
        out.resize(static_cast<std::size_t>(w) * h);
        {
            ffglex::ScopedFBOBinding fbo(target_.framebuffer);
            glViewport(0, 0, w, h);
            ffglex::ScopedShaderBinding program(shader_.GetGLID());
            shader_.Set("resolution", float(w), float(h));
            shader_.Set("maxUV", 1.0f, 1.0f);
            // The composed main computes i_uv from the pixel's window position (and maxUV).
            const auto maxUV = floats_.find("maxUV");
            const bool scaled = maxUV != floats_.end() && maxUV->second.size() == 2;
            ffglqs::SendPixelCoordinate(shader_, 0, 0, w, h, scaled ? maxUV->second[0] : 1.0f,
                                        scaled ? maxUV->second[1] : 1.0f);
            shader_.SetInt("inputTexture", 0);
            for (const auto& p : params_) shader_.Set(p.first.c_str(), p.second);
            for (const auto& u : floats_) SetFloats(u.first, u.second);
            for (const auto& t : textures_) {
                glActiveTexture(GL_TEXTURE0 + t.second.unit);
                glBindTexture(GL_TEXTURE_2D, t.second.texture);
                shader_.SetInt(t.first.c_str(), static_cast<int>(t.second.unit));
            }
            glActiveTexture(GL_TEXTURE0);
            extra(shader_);
            quad_.Draw();
            glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out[0].data());
            for (const auto& t : textures_) {
                glActiveTexture(GL_TEXTURE0 + t.second.unit);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            glActiveTexture(GL_TEXTURE0);
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return out;
    }
    std::vector<Vec4> Draw(int w, int h) {
        return Draw(w, h, [](ffglex::FFGLShader&) {});
    }

    ffglex::FFGLShader shader_;

private:
    struct BoundTexture {
        GLuint texture;
        GLuint unit;
    };

    void SetFloats(const std::string& name, const std::vector<float>& v) {
        const char* n = name.c_str();
        switch (v.size()) {
        case 1: shader_.Set(n, v[0]); break;
        case 2: shader_.Set(n, v[0], v[1]); break;
        case 3: shader_.Set(n, v[0], v[1], v[2]); break;
        case 4: shader_.Set(n, v[0], v[1], v[2], v[3]); break;
        default: ADD_FAILURE() << "uniform " << name << " has " << v.size() << " values";
        }
    }

    std::vector<std::pair<std::string, float>> params_;
    std::map<std::string, std::vector<float>> floats_;
    std::map<std::string, BoundTexture> textures_;
    ffglex::FFGLScreenQuad quad_;
    FloatTarget target_;
};

}  // namespace noxtest
