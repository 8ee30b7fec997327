// The full-screen quad every pass draws: six vertices (two triangles) of (u, v, x, y, z) floats,
// attribute 0 vPosition = xyz at offset 8, attribute 1 vUV = uv at offset 0, stride 20.
// Texture coordinate (0, 0) is the bottom-left corner of the target.
#pragma once

#include <GL/glew.h>

namespace ffglex {

class FFGLScreenQuad {
public:
    // Creates the vertex array and the 120-byte vertex buffer. False when GL refuses either.
    bool Initialise();
    // Binds the vertex array, draws 6 vertices as triangles, unbinds it (within a frame the array
    // stays bound until the frame ends).
    void Draw() const;
    // The same, `instances` times in one draw (gl_InstanceID tells them apart).
    void DrawInstanced(GLsizei instances) const;
    // Deletes both when the context they were made on is current, else leaves them to it
    // (ffgl/OwnContext.h); forgets them either way.
    void Release();
    bool Valid() const { return vao_ != 0; }
    // What Draw binds and draws, for a copy of the draw on another context.
    GLuint VertexArray() const { return vao_; }
    static constexpr GLsizei kVertices = 6;

private:
    GLuint vao_ = 0;
    GLuint vbo_ = 0;
    void* context_ = nullptr;
};

}  // namespace ffglex
