// The body every pass shares: bind the target (saving the host's framebuffers), set its
// viewport, bind the program and the inputs on their units, let the caller set uniforms, draw the
// quad once, and undo all of it. Passes differ only in the data they hand to RunPass.
#pragma once

#include <GL/glew.h>

#include <initializer_list>
#include <string>

#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "ffgl/Scoped.h"
#include "gpu/RenderTarget.h"

namespace zirod {

namespace glsl {
extern const char* const kPassVertex;  // gpu/pass_vertex.glsl
}

// One sampled input of a pass: texture bound on `unit`, sampler uniform `sampler` set to it. An
// input without a sampler is one the pass does not use this frame: its unit is left untouched.
// `restore` gives the unit back its previous texture instead of unbinding it: for units outside
// the field passes' own 0..2, where the host or the main pass may keep a texture.
struct PassInput {
    const char* sampler;
    GLuint texture;
    GLuint unit;
    bool restore = false;
};

// Compiles a framework pass program (pass vertex shader + fragment text) through the cache.
inline bool CompilePass(ffglex::FFGLShader& shader, const char* fragmentText, const char* role) {
    return shader.Compile(glsl::kPassVertex, fragmentText, role);
}

// Draws one full-screen pass of `shader` into `target`. `setUniforms(shader)` runs with the
// program bound and the inputs bound, just before the draw. Leaves the host's framebuffer
// bindings, program 0, unit 0 active and every used unit unbound. The viewport is left at the
// target's size; the frame pipeline sets the host viewport before drawing into the host.
template <typename SetUniforms>
void RunPass(ffglex::FFGLShader& shader, const RenderTarget& target, const ffglex::FFGLScreenQuad& quad,
             std::initializer_list<PassInput> inputs, SetUniforms&& setUniforms) {
    ffglex::ScopedFBOBinding fbo(target.framebuffer);
    glViewport(0, 0, target.width, target.height);
    ffglex::ScopedShaderBinding program(shader.GetGLID());
    GLint previous[16] = {};
    for (const PassInput& in : inputs) {
        if (!in.sampler) continue;
        glActiveTexture(GL_TEXTURE0 + in.unit);
        if (in.restore && in.unit < 16) glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous[in.unit]);
        glBindTexture(GL_TEXTURE_2D, in.texture);
        shader.SetInt(in.sampler, static_cast<int>(in.unit));
    }
    glActiveTexture(GL_TEXTURE0);
    setUniforms(shader);
    quad.Draw();
    for (const PassInput& in : inputs) {
        if (!in.sampler) continue;
        glActiveTexture(GL_TEXTURE0 + in.unit);
        glBindTexture(GL_TEXTURE_2D, in.restore && in.unit < 16 ? static_cast<GLuint>(previous[in.unit]) : 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

inline void RunPass(ffglex::FFGLShader& shader, const RenderTarget& target, const ffglex::FFGLScreenQuad& quad,
                    std::initializer_list<PassInput> inputs) {
    RunPass(shader, target, quad, inputs, [](ffglex::FFGLShader&) {});
}

// Ping-pong pair with a warm-up counter: a pass reads Current(), writes Next(), then Flip().
struct PingPong {
    RenderTarget t[2];
    int index = 0;
    int warm = 2;
    RenderTarget& Current() { return t[index]; }
    RenderTarget& Next() { return t[1 - index]; }
    void Flip() { index = 1 - index; }
    void Release() {
        t[0].Release();
        t[1].Release();
    }
};

}  // namespace zirod
