// The main pass's tile passes ready on the shared context, for tests that read their grids.
#pragma once

#include "GLTestContext.h"
#include "ffgl/FFGLScreenQuad.h"
#include "framework/tiles/QuietTiles.h"

namespace noxtest {

class TilesTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        ASSERT_TRUE(quad_.Initialise());
        ASSERT_TRUE(tiles_.Start() || tiles_.Ready());
        ASSERT_TRUE(tiles_.Collect());
    }
    void TearDown() override {
        tiles_.Clean();
        quad_.Release();
        glDeleteTextures(2, textures_);
    }

    zirod::QuietTiles tiles_;
    ffglex::FFGLScreenQuad quad_;
    GLuint textures_[2] = {0, 0};  // the input and the displacement field
};

}  // namespace noxtest
