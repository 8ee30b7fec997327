// The field stages as a frame runs them: a steady frame creates no GL object and compiles
// nothing, every stage leaves the host's GL state as it found it, and Clean releases everything
// so that a new initialisation starts afresh.
#include <cstring>
#include <functional>
#include <vector>

#include "FieldsFixture.h"
#include "HandedBackState.h"
#include "compiler/CompileThread.h"

using noxtest::FieldsTest;
using noxtest::FrameSetup;
using noxtest::Grey;

namespace {
// A frame of an effect with every field stage on: framework motion parameters with the reveal,
// generic inertia above 4,000,000 output pixels.
FrameSetup EverythingOn() {
    FrameSetup f;
    f.motionReveal = true;
    f.p.motionMode = 1.0f;
    f.inertiaWanted = true;
    f.viewportW = 2001;
    f.viewportH = 2000;
    return f;
}
}  // namespace

TEST_F(FieldsTest, SteadyFramesCreateNothingAndLeaveTheHostStateAlone) {
    ASSERT_TRUE(Allocate(96, 54));
    input.Create(96, 54);
    const FrameSetup f = EverythingOn();
    // The host's framebuffer and viewport, as a host hands them over.
    GLuint hostFbo = 0, hostTex = 0;
    glGenTextures(1, &hostTex);
    glBindTexture(GL_TEXTURE_2D, hostTex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &hostFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, hostTex, 0);

    for (int frame = 0; frame < 3; ++frame) {  // warm-up and the lazily compiled reveal
        input.Upload(noxtest::Disc(30.0f + 2.0f * frame, 27.0f, 10.0f, 96, 54));
        RunFrame(f);
    }
    const noxtest::GLObjectCounts live = noxtest::CountGLObjects();
    const std::size_t compiled = ffglex::GetProgramCacheStats().programsCompiled;
    for (int frame = 3; frame < 6; ++frame) {
        input.Upload(noxtest::Disc(30.0f + 2.0f * frame, 27.0f, 10.0f, 96, 54));
        GLuint current = RunFrame(f);
        EXPECT_EQ(current, fields.StabilisedTexture());
        noxtest::ExpectStateHandedBack(hostFbo, 3);
    }
    EXPECT_EQ(noxtest::CountGLObjects(), live);
    EXPECT_EQ(ffglex::GetProgramCacheStats().programsCompiled, compiled);
    // The field grid does not follow the input or output size.
    EXPECT_EQ(fields.FieldWidth(), 480);
    EXPECT_EQ(fields.FieldHeight(), 270);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &hostFbo);
    glDeleteTextures(1, &hostTex);
}

TEST_F(FieldsTest, CleanReleasesEverythingAndTheNextInitialisationStartsAfresh) {
    fields.Clean();
    const noxtest::GLObjectCounts bare = noxtest::CountGLObjects();
    input.Create(96, 54);
    input.Fill(Grey(0.4f, 0.8f));
    ASSERT_TRUE(CompileAll());
    ASSERT_TRUE(Allocate(96, 54));
    for (int frame = 0; frame < 3; ++frame) RunFrame(EverythingOn());
    ASSERT_NE(fields.RevealFieldTexture(), 0u);
    fields.Clean();
    EXPECT_EQ(noxtest::CountGLObjects(), PlusInput(bare));  // the test's input texture
    EXPECT_EQ(fields.MaskFieldTexture(), 0u);
    EXPECT_EQ(fields.StabilisedTexture(), 0u);
    EXPECT_EQ(fields.RevealFieldTexture(), 0u);
    EXPECT_EQ(fields.FieldWidth(), 0);
    fields.Clean();  // twice is harmless
    EXPECT_EQ(noxtest::CountGLObjects(), PlusInput(bare));

    // Same viewport as before: the sizes were forgotten, so everything is allocated again and the
    // warm-up starts over (the first frames show the input unsmoothed even at Edge_Smooth 1).
    ASSERT_TRUE(CompileAll());
    bool reallocated = false;
    ASSERT_TRUE(Allocate(96, 54, &reallocated));
    EXPECT_TRUE(reallocated);
    FrameSetup f;
    f.p.scope = 0.0f;
    f.p.edgeSmooth = 1.0f;
    input.Fill(Grey(0.2f));
    RunFrame(f);
    input.Fill(Grey(0.25f));
    RunFrame(f);
    EXPECT_NEAR(MaskField().At(200, 100).a, 0.25f, 1e-3);
}

TEST_F(FieldsTest, AFirstFrameHandedToTheCompileThreadDrawsWhatItDrawsAlone) {
    // Every field pass on, at a size where the inertia pass runs too.
    const FrameSetup f = EverythingOn();
    input.Create(96, 54);
    const FFGLTextureStruct rec = input.Record();
    // Two frames of a moving disc, their fields read after each: a warm form that drew into a
    // target or counted a warm-up down shows in the first or the second.
    auto twoFrames = [&](const std::function<void()>& beforeFirst) {
        std::vector<noxtest::Image> seen;
        EXPECT_TRUE(Allocate(96, 54));
        for (int frame = 0; frame < 2; ++frame) {
            input.Upload(noxtest::Disc(30.0f + 6.0f * frame, 27.0f, 10.0f, 96, 54));
            if (frame == 0) beforeFirst();
            RunFrame(f);
            for (GLuint t : {fields.MaskFieldTexture(), fields.MotionFieldTexture(), fields.PhysFieldTexture(),
                             fields.InertiaFieldTexture()})
                seen.push_back(Field(t));
            seen.push_back(Stabilised());
        }
        return seen;
    };
    const std::vector<noxtest::Image> alone = twoFrames([] {});
    ASSERT_TRUE(Restart());

    compiler::CompileThread* thread = compiler::CompileThread::Acquire();
    if (!thread) GTEST_SKIP() << "no shared context here";
    std::size_t handed = 0;
    bool on = false;
    const std::vector<noxtest::Image> handedOver = twoFrames([&] {
        ffglex::FirstFrameHandOver handOver;
        on = handOver.On();
        const std::size_t before = ffglex::DeferredWarmDraws();
        const GLuint current = fields.PrepareFirstInput(rec, f.scale, f.renderW, f.renderH, f.motionReveal, f.p);
        EXPECT_NE(current, rec.Handle);  // the stabilised copy
        fields.HandFirstDraws(rec, current, input.MaxU(), input.MaxV(), f.p, f.prevDt, f.inertiaWanted, f.viewportW,
                              f.viewportH, quad);
        handed = ffglex::DeferredWarmDraws() - before;
    });
    fields.Clean();
    compiler::CompileThread::Release(thread);
    // Stabilise, mask with motion, the two blurs, smoothing, flow terms, physics and inertia.
    if (on) {
        EXPECT_EQ(handed, 8u);
    }
    ASSERT_EQ(handedOver.size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i) {
        bool same = handedOver[i].w == alone[i].w && handedOver[i].h == alone[i].h;
        for (std::size_t k = 0; same && k < alone[i].px.size(); ++k)
            same = std::memcmp(&handedOver[i].px[k], &alone[i].px[k], sizeof(noxtest::Px)) == 0;
        EXPECT_TRUE(same) << "frame " << i / 5 << ", field " << i % 5;
    }
}
