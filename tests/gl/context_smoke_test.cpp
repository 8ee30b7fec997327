/*
 * Asks the driver which version and profile the fixture's context has.
 */
#include <GL/glew.h>

#include "GLTestContext.h"

using noxtest::GLTest;

TEST_F(GLTest, ContextIsCoreProfileAtLeast41) {
    GLint major = 0, minor = 0, mask = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    // Version 4.1 gives 41 and passes; 3.3 gives 33.
    EXPECT_GE(major * 10 + minor, 41);
    EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
}
