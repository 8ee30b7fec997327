// What a VJ does in a show: once an instance has run its first frames, turning a control compiles,
// links and creates nothing in the frame that first needs the new setting: the programs and
// targets it calls for were prepared during those first frames.
#include <vector>

#include "PluginFixture.h"
#include "gl/GLObjects.h"
#include "host/Performer.h"

using noxtest::PluginTest;

namespace {
constexpr FFUInt32 kStudio3D = 10, kMaterial = 14, kEdgeSmooth = 15, kScope = 17, kMaskSource = 18, kRenderScale = 20;
constexpr int W = 64, H = 36;
constexpr int kWarmUpFrames = 60;

// Objects the frame may have created; a program collected at its first use deletes its stage
// objects, which is no creation.
noxtest::GLObjectCounts Created() {
    noxtest::GLObjectCounts c = noxtest::CountGLObjects();
    c.shaders = 0;
    return c;
}

// The names of the live textures and framebuffers: a target released and created again in the
// frame changes them even where the counts stay.
std::vector<GLuint> TargetNames() {
    std::vector<GLuint> names;
    for (GLuint n = 1; n < 2048; ++n) {
        if (glIsTexture(n)) names.push_back(n);
        if (glIsFramebuffer(n)) names.push_back(100000 + n);
    }
    return names;
}
}  // namespace

TEST_F(PluginTest, AfterTheWarmUpAChangeOfControlCreatesAndCompilesNothingInItsFrame) {
    FFInstanceID id = Instantiate(W, H);
    ASSERT_NE(id, nullptr);
    double time = 1.0;
    auto frame = [&] {
        time += 1.0 / 30.0;
        ASSERT_TRUE(host->SetTime(id, time));
        ASSERT_TRUE(RenderFrame(id, fxhost::RenderPerformer(W, H, time), W, H, nullptr));
    };
    for (int f = 0; f < kWarmUpFrames; ++f) frame();
    struct Change {
        const char* what;
        FFUInt32 index;
        float value;
    } changes[] = {
        {"Render_Scale 75%", kRenderScale, 2.0f},  // the scaled output and its blit
        {"Render_Scale 50%", kRenderScale, 3.0f},
        {"Material Sparks at 50%", kMaterial, 9.0f},  // the debris layer on a reduced scale
        {"Render_Scale Full with debris", kRenderScale, 1.0f},
        {"Material Gas Fire", kMaterial, 7.0f},  // another shape of the draw
        {"Material Solid", kMaterial, 3.0f},
        {"Mask_Source Luma Key", kMaskSource, 1.0f},  // the program built for the luma key, in tiles
        {"Edge_Smooth 0", kEdgeSmooth, 0.0f},  // the host's texture as the current input
        {"Scope Full Frame", kScope, 0.0f},
        {"Material None", kMaterial, 0.0f},
        {"Studio_3D on", kStudio3D, 0.6f},  // the general main program
    };
    for (const Change& c : changes) {
        const noxtest::GLObjectCounts before = Created();
        const std::vector<GLuint> names = TargetNames();
        ASSERT_TRUE(host->SetParameter(id, c.index, c.value));
        frame();
        EXPECT_EQ(Created(), before) << c.what;
        EXPECT_EQ(TargetNames(), names) << c.what;
        EXPECT_EQ(JoinViolations(), "") << c.what;
        frame();  // the setting's second frame, before the next change
    }
    Deinstantiate(id);
}
