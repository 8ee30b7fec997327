/*
 * Uploads one fixed quad to GL and draws it as two triangles, once or instanced. Initialise
 * records the current context beside the names it creates, and Release uses that record to choose
 * between deleting them and leaving them. The draws check nothing, so they need an Initialise that
 * returned true.
 */
#include "ffgl/FFGLScreenQuad.h"

#include "ffgl/OwnContext.h"
#include "ffgl/Scoped.h"
#include "platform/Platform.h"

namespace ffglex {

namespace {
// (u, v, x, y, z) per vertex.
const GLfloat kQuad[6][5] = {
    {0, 1, -1, 1, 0}, {1, 1, 1, 1, 0},   {0, 0, -1, -1, 0},
    {0, 0, -1, -1, 0}, {1, 1, 1, 1, 0},  {1, 0, 1, -1, 0},
};
static_assert(sizeof(kQuad) == 120, "quad is 120 bytes");
}  // namespace

bool FFGLScreenQuad::Initialise() {
    // A repeated Initialise gives up the earlier pair first, or its names would be overwritten and
    // lost.
    Release();
    context_ = platform::CurrentGLContext();
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    if (vao_ == 0 || vbo_ == 0) {
        Release();
        return false;
    }
    // The array buffer binding is not vertex array state, so the caller's is saved and restored;
    // the vertex array binding ends at 0.
    GLint prevArray = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &prevArray);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // Each attribute records the buffer bound at this call, so vbo_ must still be bound.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(8));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(0));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(prevArray));
    return true;
}

void FFGLScreenQuad::Draw() const {
    // Within a frame the array stays bound until the frame ends (ffgl/Scoped.h).
    BindVertexArrayTracked(vao_);
    glDrawArrays(GL_TRIANGLES, 0, kVertices);
    if (!tFrame.inFrame) glBindVertexArray(0);
}

void FFGLScreenQuad::DrawInstanced(GLsizei instances) const {
    BindVertexArrayTracked(vao_);
    glDrawArraysInstanced(GL_TRIANGLES, 0, kVertices, instances);
    if (!tFrame.inFrame) glBindVertexArray(0);
}

void FFGLScreenQuad::Release() {
    const int names = (vbo_ ? 1 : 0) + (vao_ ? 1 : 0);
    if (names > 0 && MayDelete(context_, names)) {
        if (vbo_) glDeleteBuffers(1, &vbo_);
        if (vao_) glDeleteVertexArrays(1, &vao_);
    } else {
        Leave(context_, GLName::Buffer, vbo_);
        Leave(context_, GLName::VertexArray, vao_);
    }
    // Zeroed names make Valid false and keep a second Release from deleting again.
    vbo_ = vao_ = 0;
    context_ = nullptr;
}

}  // namespace ffglex
