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

// --- Warming a program ahead of its first draw ------------------------------------------------
// Drivers build the machine code of a program for the state it is drawn with (target format,
// texture formats and samplers) at its first draw. A warm draw is that draw made ahead of time,
// with the real target bound and the real textures on their units, through a viewport that lies
// wholly outside the target: no fragment is produced, so no pixel changes, yet the code the first
// real draw would wait for is built.

// The viewport of a warm draw: off the target's lower-left corner.
inline void SetWarmViewport() { glViewport(-8, -8, 4, 4); }

// Draws `program` (a started program, see FFGLShader::StartedProgram) once into whatever
// framebuffer is bound (nothing when it is incomplete), with `inputs` bound as RunPass binds them. Leaves program 0, unit 0
// active, the used units unbound and the warm viewport set: the caller sets its own again.
inline void WarmDraw(GLuint program, const ffglex::FFGLScreenQuad& quad, std::initializer_list<PassInput> inputs) {
    // A framebuffer that cannot be drawn into would only leave an error behind.
    if (!program || glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return;
    ffglex::ScopedShaderBinding bind(program);
    GLint previous[16] = {};
    for (const PassInput& in : inputs) {
        if (!in.sampler) continue;
        glActiveTexture(GL_TEXTURE0 + in.unit);
        if (in.restore && in.unit < 16) glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous[in.unit]);
        glBindTexture(GL_TEXTURE_2D, in.texture);
        const GLint location = glGetUniformLocation(program, in.sampler);
        if (location >= 0) glUniform1i(location, static_cast<GLint>(in.unit));
    }
    glActiveTexture(GL_TEXTURE0);
    SetWarmViewport();
    quad.Draw();
    for (const PassInput& in : inputs) {
        if (!in.sampler) continue;
        glActiveTexture(GL_TEXTURE0 + in.unit);
        glBindTexture(GL_TEXTURE_2D, in.restore && in.unit < 16 ? static_cast<GLuint>(previous[in.unit]) : 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

// WarmDraw into `target` (the host's framebuffers are saved and restored around it).
inline void WarmPass(GLuint program, const RenderTarget& target, const ffglex::FFGLScreenQuad& quad,
                     std::initializer_list<PassInput> inputs) {
    if (!program || !target.Exists()) return;
    ffglex::ScopedFBOBinding fbo(target.framebuffer);
    WarmDraw(program, quad, inputs);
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
