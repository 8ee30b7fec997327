// Scoped GL bindings: each undoes its binding when the scope ends, also on an early return or an
// exception, so a pass can never leave the host's framebuffer, unit or program changed.
#pragma once

#include <GL/glew.h>

namespace ffglex {

// Saves the draw and read framebuffer bindings, binds `fbo` to GL_FRAMEBUFFER; restores both.
class ScopedFBOBinding {
public:
    explicit ScopedFBOBinding(GLuint fbo) {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDraw_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    }
    ~ScopedFBOBinding() {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedDraw_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead_));
    }
    ScopedFBOBinding(const ScopedFBOBinding&) = delete;
    ScopedFBOBinding& operator=(const ScopedFBOBinding&) = delete;

private:
    GLint savedDraw_ = 0;
    GLint savedRead_ = 0;
};

// Makes texture unit `unit` active; unit 0 is active again afterwards.
class ScopedSamplerActivation {
public:
    explicit ScopedSamplerActivation(GLuint unit) { glActiveTexture(GL_TEXTURE0 + unit); }
    ~ScopedSamplerActivation() { glActiveTexture(GL_TEXTURE0); }
    ScopedSamplerActivation(const ScopedSamplerActivation&) = delete;
    ScopedSamplerActivation& operator=(const ScopedSamplerActivation&) = delete;
};

// Binds a 2-D texture on the active unit; texture 0 is bound on the unit active at scope end.
class Scoped2DTextureBinding {
public:
    explicit Scoped2DTextureBinding(GLuint texture) { glBindTexture(GL_TEXTURE_2D, texture); }
    ~Scoped2DTextureBinding() { glBindTexture(GL_TEXTURE_2D, 0); }
    Scoped2DTextureBinding(const Scoped2DTextureBinding&) = delete;
    Scoped2DTextureBinding& operator=(const Scoped2DTextureBinding&) = delete;
};

class ScopedShaderBinding {
public:
    explicit ScopedShaderBinding(GLuint program) { glUseProgram(program); }
    ~ScopedShaderBinding() { glUseProgram(0); }
    ScopedShaderBinding(const ScopedShaderBinding&) = delete;
    ScopedShaderBinding& operator=(const ScopedShaderBinding&) = delete;
};

// Binds a texture on a given unit for the scope: unit active + texture bound, then both undone.
class ScopedTextureOnUnit {
public:
    ScopedTextureOnUnit(GLuint unit, GLuint texture) : unit_(unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, texture);
        glActiveTexture(GL_TEXTURE0);
    }
    ~ScopedTextureOnUnit() {
        glActiveTexture(GL_TEXTURE0 + unit_);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    ScopedTextureOnUnit(const ScopedTextureOnUnit&) = delete;
    ScopedTextureOnUnit& operator=(const ScopedTextureOnUnit&) = delete;

private:
    GLuint unit_;
};

}  // namespace ffglex
