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
// `restore`, outside a frame, gives the unit back its previous texture instead of unbinding it:
// for units outside the field passes' own 0..2, where a caller may keep a texture.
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

// --- Warming a program ahead of its first draw ------------------------------------------------
// Drivers build the machine code of a program for the state it is drawn with (target format,
// texture formats and samplers) at its first draw. A warm draw is that draw made ahead of time,
// with the real target bound and the real textures on their units, through a viewport that lies
// wholly outside the target: no fragment is produced, so no pixel changes, yet the code the first
// real draw would wait for is built.

// The viewport of a warm draw: off the target's lower-left corner.
inline void SetWarmViewport() { glViewport(-8, -8, 4, 4); }

// The program a warm draw of `shader` uses: the collected one, else the started one once the
// driver has it (*compiling is set while the driver is still at it).
inline GLuint WarmProgram(ffglex::FFGLShader& shader, bool* compiling = nullptr) {
    if (compiling) *compiling = false;
    return shader.IsReady() ? shader.GetGLID() : shader.StartedProgram(compiling);
}

// Draws `shader` once into whatever framebuffer is bound, with `inputs` bound as RunPass binds
// them and `setUniforms(shader)` run before the draw, at the viewport already set. With `warm` it
// is a warm draw instead: the warm program (nothing when there is none yet or the framebuffer is
// incomplete) through the warm viewport, with the uniforms of the real draw, since drivers that
// fold uniform values into the code they build need those too; the caller then sets its viewport
// again. Leaves unit 0 active; outside a frame also program 0 and the used units unbound.
template <typename SetUniforms>
void DrawBound(bool warm, ffglex::FFGLShader& shader, const ffglex::FFGLScreenQuad& quad,
               std::initializer_list<PassInput> inputs, SetUniforms&& setUniforms) {
    const GLuint program = warm ? WarmProgram(shader) : shader.GetGLID();
    // A framebuffer that cannot be drawn into would only leave an error behind.
    if (warm && (!program || glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)) return;
    ffglex::ScopedShaderBinding bind(program);
    // Within a frame the inputs stay bound until the frame ends (ffgl/Scoped.h); outside one,
    // each unit is given back as it was. Bound from the highest unit down, so the lowest is
    // active last (mostly unit 0).
    const bool inFrame = ffglex::tFrame.inFrame;
    GLint previous[16] = {};
    GLuint lowest = 0xffffffffu;
    const PassInput* begin = inputs.begin();
    for (const PassInput* in = inputs.end(); in != begin;) {
        --in;
        if (!in->sampler) continue;
        if (!inFrame && in->restore && in->unit < 16) {
            glActiveTexture(GL_TEXTURE0 + in->unit);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous[in->unit]);
        }
        ffglex::BindTextureOnUnit(in->unit, in->texture);
        shader.SetInt(in->sampler, static_cast<int>(in->unit));
        if (in->unit < lowest) lowest = in->unit;
    }
    if (lowest != 0) glActiveTexture(GL_TEXTURE0);
    setUniforms(shader);
    if (warm) SetWarmViewport();
    if (!warm) shader.AwaitHandedDraws();
    if (!warm || shader.WarmDrawHere(quad.VertexArray(), quad.kVertices)) quad.Draw();
    if (inFrame) return;
    for (const PassInput& in : inputs) {
        if (!in.sampler) continue;
        glActiveTexture(GL_TEXTURE0 + in.unit);
        glBindTexture(GL_TEXTURE_2D, in.restore && in.unit < 16 ? static_cast<GLuint>(previous[in.unit]) : 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

// Draws one full-screen pass of `shader` into `target`. `setUniforms(shader)` runs with the
// program bound and the inputs bound, just before the draw. Leaves the host's framebuffer
// bindings and unit 0 active (outside a frame also program 0 and every used unit unbound). The
// viewport is left at the target's size; the frame pipeline sets the host viewport before drawing
// into the host.
template <typename SetUniforms>
void RunPass(ffglex::FFGLShader& shader, const RenderTarget& target, const ffglex::FFGLScreenQuad& quad,
             std::initializer_list<PassInput> inputs, SetUniforms&& setUniforms) {
    ffglex::ScopedFBOBinding fbo(target.framebuffer);
    glViewport(0, 0, target.width, target.height);
    DrawBound(false, shader, quad, inputs, setUniforms);
}

inline void RunPass(ffglex::FFGLShader& shader, const RenderTarget& target, const ffglex::FFGLScreenQuad& quad,
                    std::initializer_list<PassInput> inputs) {
    RunPass(shader, target, quad, inputs, [](ffglex::FFGLShader&) {});
}

template <typename SetUniforms>
void WarmDraw(ffglex::FFGLShader& shader, const ffglex::FFGLScreenQuad& quad, std::initializer_list<PassInput> inputs,
              SetUniforms&& setUniforms) {
    DrawBound(true, shader, quad, inputs, setUniforms);
}

inline void WarmDraw(ffglex::FFGLShader& shader, const ffglex::FFGLScreenQuad& quad,
                     std::initializer_list<PassInput> inputs) {
    WarmDraw(shader, quad, inputs, [](ffglex::FFGLShader&) {});
}

// RunPass, or with `warm` a warm draw into the same target (the host's framebuffers are saved and
// restored around it) that leaves the viewport at the warm viewport.
template <typename SetUniforms>
void RunOrWarmPass(bool warm, ffglex::FFGLShader& shader, const RenderTarget& target,
                   const ffglex::FFGLScreenQuad& quad, std::initializer_list<PassInput> inputs,
                   SetUniforms&& setUniforms) {
    if (!warm) {
        RunPass(shader, target, quad, inputs, setUniforms);
        return;
    }
    if (!target.Exists()) return;
    ffglex::ScopedFBOBinding fbo(target.framebuffer);
    DrawBound(true, shader, quad, inputs, setUniforms);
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
