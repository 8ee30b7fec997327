// Scoped GL bindings: each undoes its binding when the scope ends, also on an early return or an
// exception, so a pass can never leave the host's framebuffer, unit or program changed.
//
// Within a frame (a FrameBindings scope around the plugin's process call) the bindings are
// tracked instead of asked for: the host hands the context over in its default state with its
// framebuffer bound (the FFGL contract), and from there on every framebuffer bind of the frame
// goes through ScopedFBOBinding, so the bindings to restore are known. Textures, the program and
// the vertex array a frame binds stay bound from one draw to the next (each draw binds what it
// uses) and are given back once, when the frame ends.
#pragma once

#include <GL/glew.h>

#include <cstdint>

namespace ffglex {

// What the frame on this thread has bound; `inFrame` is false outside a process call.
struct FrameTracking {
    bool inFrame = false;
    GLuint drawFbo = 0, readFbo = 0;  // the framebuffers bound now
    std::uint32_t units = 0;          // texture units given a texture this frame
    GLuint vertexArray = 0;           // the vertex array bound now
    int programScopes = 0;            // ScopedShaderBinding scopes open now
};
inline thread_local FrameTracking tFrame;

// Binds `texture` on `unit` (leaving that unit active); within a frame the unit is given back
// when the frame ends.
inline void BindTextureOnUnit(GLuint unit, GLuint texture) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    if (tFrame.inFrame && unit < 32) tFrame.units |= 1u << unit;
}

// Binds the vertex array, once a frame while it stays the one bound.
inline void BindVertexArrayTracked(GLuint vertexArray) {
    if (tFrame.inFrame && tFrame.vertexArray == vertexArray) return;
    glBindVertexArray(vertexArray);
    if (tFrame.inFrame) tFrame.vertexArray = vertexArray;
}

// The scope of one process call: starts tracking from the host's default state with `hostFbo`
// bound for drawing and reading, and at its end gives back every unit, the vertex array and
// unit 0 active. A nested scope (none is expected) leaves the outer one in charge.
class FrameBindings {
public:
    explicit FrameBindings(GLuint hostFbo) : owner_(!tFrame.inFrame) {
        if (!owner_) return;
        tFrame = FrameTracking();
        tFrame.inFrame = true;
        tFrame.drawFbo = tFrame.readFbo = hostFbo;
    }
    ~FrameBindings() {
        if (!owner_) return;
        for (GLuint unit = 32; unit-- > 0;)
            if (tFrame.units & (1u << unit)) {
                glActiveTexture(GL_TEXTURE0 + unit);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
        glActiveTexture(GL_TEXTURE0);
        if (tFrame.vertexArray) glBindVertexArray(0);
        tFrame = FrameTracking();
    }
    FrameBindings(const FrameBindings&) = delete;
    FrameBindings& operator=(const FrameBindings&) = delete;

private:
    bool owner_;
};

// Saves the draw and read framebuffer bindings, binds `fbo` to GL_FRAMEBUFFER; restores both.
// Within a frame the saved bindings are the tracked ones, without a query.
class ScopedFBOBinding {
public:
    explicit ScopedFBOBinding(GLuint fbo) {
        if (tFrame.inFrame) {
            savedDraw_ = static_cast<GLint>(tFrame.drawFbo);
            savedRead_ = static_cast<GLint>(tFrame.readFbo);
            tFrame.drawFbo = tFrame.readFbo = fbo;
        } else {
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDraw_);
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead_);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    }
    ~ScopedFBOBinding() {
        if (savedDraw_ == savedRead_) {
            glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedDraw_));
        } else {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedDraw_));
            glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead_));
        }
        if (tFrame.inFrame) {
            tFrame.drawFbo = static_cast<GLuint>(savedDraw_);
            tFrame.readFbo = static_cast<GLuint>(savedRead_);
        }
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

// Binds a program; program 0 is bound again when the outermost scope ends (within a frame the
// next draw binds its own program, so an inner scope leaves its program bound).
class ScopedShaderBinding {
public:
    explicit ScopedShaderBinding(GLuint program) : restore_(!tFrame.inFrame || tFrame.programScopes == 0) {
        if (tFrame.inFrame) ++tFrame.programScopes;
        glUseProgram(program);
    }
    ~ScopedShaderBinding() {
        if (tFrame.inFrame && tFrame.programScopes > 0) --tFrame.programScopes;
        if (restore_) glUseProgram(0);
    }
    ScopedShaderBinding(const ScopedShaderBinding&) = delete;
    ScopedShaderBinding& operator=(const ScopedShaderBinding&) = delete;

private:
    bool restore_;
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
