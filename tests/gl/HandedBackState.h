// What the framework's stages hand back to the host after their passes: the host's framebuffer
// bound for drawing and reading, no program, unit 0 active, the units they used unbound, blending
// off and no GL error pending.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

namespace noxtest {

inline void ExpectUnitsUnbound(int first, int last) {
    for (int unit = first; unit <= last; ++unit) {
        GLint bound = -1;
        glActiveTexture(GL_TEXTURE0 + unit);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0) << "unit " << unit;
    }
    glActiveTexture(GL_TEXTURE0);
}

// Checks units 0 .. units - 1.
inline void ExpectStateHandedBack(GLuint framebuffer, int units) {
    GLint draw = -1, read = -1, program = -1, active = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(draw, static_cast<GLint>(framebuffer));
    EXPECT_EQ(read, static_cast<GLint>(framebuffer));
    EXPECT_EQ(program, 0);
    EXPECT_EQ(active, GL_TEXTURE0);
    ExpectUnitsUnbound(0, units - 1);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace noxtest
