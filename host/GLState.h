// The GL state a host relies on across a plugin call. The host captures a snapshot before each
// call and compares it with one taken after: the plugin must hand back the framebuffers, viewport,
// program, vertex array and texture bindings exactly as the host set them, leave blending, depth
// and scissor off, and leave no GL error pending. Differences come back as readable sentences.
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

namespace fxhost {

struct GLStateSnapshot {
    static constexpr int kUnits = 16;  // texture units checked, 0..15

    GLint drawFramebuffer = 0;
    GLint readFramebuffer = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    GLint program = 0;
    GLint vertexArray = 0;
    GLint arrayBuffer = 0;
    GLint pixelPackBuffer = 0;
    GLint pixelUnpackBuffer = 0;
    GLint activeTexture = GL_TEXTURE0;
    GLint texture2D[kUnits] = {};
    GLboolean blend = GL_FALSE;
    GLboolean depthTest = GL_FALSE;
    GLboolean scissorTest = GL_FALSE;
    GLboolean cullFace = GL_FALSE;
    GLboolean colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};

    // Reads the current context. Leaves the state as it found it (the active unit included) and
    // reads no error flag, so a pending error stays for the caller to see.
    static GLStateSnapshot Capture();
    // Puts this state back, so that one plugin's mistake does not carry into the next call and
    // every later mistake is seen afresh.
    void Restore() const;
};

// One sentence per difference between `before` and `after`, each starting with `call` (the name
// of the plugin call being checked). Blending, depth and scissor are reported when on after the
// call even if the host had them on, since a host never hands them over switched on.
std::vector<std::string> CompareGLState(const GLStateSnapshot& before, const GLStateSnapshot& after,
                                        const std::string& call);

// Takes every pending GL error; empty when none. Names the codes (GL_INVALID_ENUM, ...).
std::vector<std::string> DrainGLErrors();

const char* GLErrorName(GLenum error);

}  // namespace fxhost
