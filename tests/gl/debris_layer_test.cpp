// The debris layer's resources: what the set-up creates and in which order it gives up, a failed
// compile that is never retried until Clean, a pool that cannot give the effect layer, a render
// size change that keeps the pieces, steady frames that create nothing, and Clean.
#include "DebrisFixture.h"
#include "GLObjects.h"
#include "HandedBackState.h"

#include <chrono>
#include <new>
#include <thread>

using noxtest::DebrisParams;
using noxtest::DebrisTest;
using noxtest::MaterialValue;

namespace {
const char* const kBroken = "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = oops; }\n";

bool AllZero(const noxtest::Image& img) {
    for (const auto& p : img.px)
        if (p.r != 0.0f || p.g != 0.0f || p.b != 0.0f || p.a != 0.0f) return false;
    return true;
}
}  // namespace

TEST_F(DebrisTest, SetupCreatesClearedStateAndAtlasOnceAndTheLayerAtTheRenderSize) {
    const int entries = zirod::PoolEntryCount();
    EXPECT_FALSE(debris.Setup(0, H, W, H));
    EXPECT_FALSE(debris.Setup(W, -1, W, H));
    EXPECT_FALSE(debris.ProgramsReady());  // a side of 0 fails before anything is compiled
    EXPECT_EQ(zirod::PoolEntryCount(), entries);

    ASSERT_TRUE(debris.Setup(W, H, W, H));
    EXPECT_TRUE(debris.ProgramsReady());
    EXPECT_EQ(debris.LayerWidth(), W);
    EXPECT_EQ(debris.LayerHeight(), H);
    const zirod::RenderTarget* layer = debris.EffectLayer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->width, W);
    EXPECT_EQ(layer->height, H);
    EXPECT_EQ(layer->internalFormat, static_cast<GLenum>(GL_RGBA8));
    for (int k = 0; k < 4; ++k) {
        GLint w = 0, h = 0, format = 0;
        glBindTexture(GL_TEXTURE_2D, debris.StateTexture(k));
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(w, 96);
        EXPECT_EQ(h, 1);
        EXPECT_EQ(format, GL_RGBA32F);
        EXPECT_TRUE(AllZero(noxtest::ReadTexture(debris.StateTexture(k), 96, 1))) << "s" << k;
    }
    EXPECT_TRUE(AllZero(noxtest::ReadTexture(debris.AtlasTexture(), 384, 256)));

    // A render size change takes another layer and keeps the live pieces where they were.
    Inject({noxtest::Floating(0.25f, 0.5f), noxtest::Floating(0.75f, 0.5f)});
    const std::vector<noxtest::Piece> before = ReadPieces();
    const GLuint s0 = debris.StateTexture(0);
    ASSERT_TRUE(debris.Setup(48, 27, W, H));
    EXPECT_EQ(debris.LayerWidth(), 48);
    EXPECT_EQ(debris.EffectLayer()->width, 48);
    EXPECT_EQ(debris.StateTexture(0), s0);
    const std::vector<noxtest::Piece> after = ReadPieces();
    EXPECT_EQ(after[0].x, before[0].x);
    EXPECT_EQ(after[1].life, before[1].life);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DebrisTest, AFailedCompileIsFinalUntilCleanAndLeavesNothingBehind) {
    debris.Clean();
    const noxtest::GLObjectCounts bare = noxtest::CountGLObjects();
    const zirod::DebrisLayer::Sources good = zirod::DebrisLayer::DefaultSources();
    // Whichever program fails, none of them is kept; and the same when the warm-up started every
    // program and created the targets before the first use collected the failure.
    const char* zirod::DebrisLayer::Sources::*programs[] = {
        &zirod::DebrisLayer::Sources::state, &zirod::DebrisLayer::Sources::atlas, &zirod::DebrisLayer::Sources::draw,
        &zirod::DebrisLayer::Sources::bin, &zirod::DebrisLayer::Sources::uncovered, &zirod::DebrisLayer::Sources::view};
    zirod::DebrisFrame frame;
    frame.hostW = W;
    frame.hostH = H;
    for (bool warmedFirst : {false, true})
        for (int broken = 0; broken < 6; ++broken) {
            zirod::DebrisLayer::Sources s = good;
            s.*programs[broken] = kBroken;
            debris.UseSourcesForTesting(s);
            if (warmedFirst) {
                // The warm-up ends, though a driver that compiles on threads of its own keeps it
                // waiting for a while: a few milliseconds a call, at most 30 s.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                bool more = true;
                while (more && std::chrono::steady_clock::now() < deadline) {
                    more = debris.WarmNext(W, H, frame, quad);
                    if (more) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                EXPECT_FALSE(more) << "the warm-up did not end with program " << broken << " broken";
                EXPECT_FALSE(debris.CompileFailed());  // judged at the first use only
                EXPECT_NE(debris.EffectLayer(), nullptr);
            }
            EXPECT_FALSE(debris.Setup(W, H, W, H)) << broken;
            EXPECT_TRUE(debris.CompileFailed());
            EXPECT_FALSE(debris.ProgramsReady());
            EXPECT_EQ(debris.EffectLayer(), nullptr);
            EXPECT_EQ(debris.StateTexture(0), 0u);
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            EXPECT_EQ(noxtest::CountGLObjects(), bare) << broken << (warmedFirst ? " after the warm-up" : "");
            // Later frames do not compile again, and the warm-up has nothing left to do.
            const size_t compiled = ffglex::GetProgramCacheStats().programsCompiled;
            EXPECT_FALSE(debris.Setup(W, H, W, H));
            EXPECT_FALSE(debris.WarmNext(W, H, frame, quad));
            EXPECT_EQ(ffglex::GetProgramCacheStats().programsCompiled, compiled);
            EXPECT_EQ(noxtest::CountGLObjects(), bare);
            debris.Clean();
            EXPECT_FALSE(debris.CompileFailed());
        }
    // GL de-initialisation forgets the failure: the next set-up compiles again.
    debris.UseSourcesForTesting(good);
    EXPECT_TRUE(debris.Setup(W, H, W, H));
}

// The warm-up prepares everything the layer's first frame needs, so that frame creates and
// compiles nothing, and its picture is the picture of a layer that was never warmed.
TEST_F(DebrisTest, AWarmedLayerCreatesNothingInItsFirstFrameAndDrawsTheSamePicture) {
    DebrisParams p;
    p.material = MaterialValue("Solid");
    std::vector<noxtest::Piece> pieces[2];
    noxtest::Image pictures[2];
    for (bool warmed : {false, true}) {
        // A layer as new, its clock included, over fields as new.
        debris.Clean();
        debris.~DebrisLayer();
        new (&debris) zirod::DebrisLayer();
        fields.Clean();
        ASSERT_TRUE(CompileAll());
        bool reallocated = false;
        ASSERT_TRUE(fields.AllocateFields(kFieldW, kFieldH, true, true, &reallocated));
        // The fields' own first frame creates their stabilised copy; the layer's first frame follows.
        {
            noxtest::FrameSetup f;
            f.renderW = f.viewportW = W;
            f.renderH = f.viewportH = H;
            input.Upload(noxtest::Disc(20.0f, 27.0f, 16.0f, W, H));
            RunFrame(f);
        }
        if (warmed) {
            zirod::DebrisFrame frame;
            frame.hostW = W;
            frame.hostH = H;
            frame.usesMotionField = true;
            frame.maskField = fields.MaskFieldTexture();
            frame.motionField = fields.MotionFieldTexture();
            frame.physField = fields.PhysFieldTexture();
            glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
            glViewport(0, 0, W, H);
            while (debris.WarmNext(W, H, frame, quad)) {
            }
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
        // Collecting a started program deletes its stage objects; nothing else may change.
        auto created = [] {
            noxtest::GLObjectCounts c = noxtest::CountGLObjects();
            c.shaders = 0;
            return c;
        };
        const noxtest::GLObjectCounts before = created();
        const size_t compiled = ffglex::GetProgramCacheStats().programsCompiled;
        for (int f = 0; f < 6; ++f) {
            input.Upload(noxtest::Disc(24.0f + 4.0f * f, 27.0f, 16.0f, W, H));
            ASSERT_TRUE(Step(p));
            if (warmed && f == 0) {
                EXPECT_EQ(created(), before);
                EXPECT_EQ(ffglex::GetProgramCacheStats().programsCompiled, compiled);
            }
        }
        pieces[warmed] = ReadPieces();
        pictures[warmed] = Output();
    }
    ASSERT_EQ(pieces[0].size(), pieces[1].size());
    for (std::size_t i = 0; i < pieces[0].size(); ++i) {
        EXPECT_EQ(pieces[0][i].x, pieces[1][i].x) << i;
        EXPECT_EQ(pieces[0][i].life, pieces[1][i].life) << i;
    }
    ASSERT_EQ(pictures[0].px.size(), pictures[1].px.size());
    int differing = 0;
    for (std::size_t i = 0; i < pictures[0].px.size(); ++i) {
        const auto& a = pictures[0].px[i];
        const auto& b = pictures[1].px[i];
        differing += (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a) ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(LiveCount(pieces[1]), 0);
}

TEST_F(DebrisTest, ALayerThePoolCannotGiveFailsTheFrameAndTheNextFrameTriesAgain) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    EXPECT_FALSE(debris.Setup(maxSize + 1, H, W, H));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(debris.EffectLayer(), nullptr);
    EXPECT_EQ(debris.StateTexture(0), 0u);  // the state comes after the layer
    EXPECT_TRUE(debris.Setup(W, H, W, H));
}

TEST_F(DebrisTest, SteadyFramesCreateNothingCompileNothingAndHandBackTheHostState) {
    DebrisParams p;
    p.material = MaterialValue("Sparks");
    for (int f = 0; f < 4; ++f) {
        input.Upload(noxtest::Disc(24.0f + 3.0f * f, 27.0f, 16.0f, W, H));
        ASSERT_TRUE(Step(p));
    }
    const noxtest::GLObjectCounts live = noxtest::CountGLObjects();
    const size_t compiled = ffglex::GetProgramCacheStats().programsCompiled;
    const int entries = zirod::PoolEntryCount();
    for (int f = 4; f < 8; ++f) {
        input.Upload(noxtest::Disc(24.0f + 3.0f * f, 27.0f, 16.0f, W, H));
        noxtest::FrameSetup setup;
        RunFrame(setup);
        ASSERT_TRUE(debris.Setup(W, H, W, H));
        FillLayer(input.Handle());
        // The host's framebuffer and an odd viewport, as a host hands them over.
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
        glViewport(3, 2, W - 6, H - 4);
        zirod::DebrisFrame d;
        d.amount = 1.0f;
        d.material = p.material;
        d.usesMotionField = true;
        d.maskField = fields.MaskFieldTexture();
        d.motionField = fields.MotionFieldTexture();
        d.physField = fields.PhysFieldTexture();
        d.hostX = 3;
        d.hostY = 2;
        d.hostW = W - 6;
        d.hostH = H - 4;
        debris.Run(d, quad);
        noxtest::ExpectStateHandedBack(host.framebuffer, 16);
        GLint vp[4] = {};
        glGetIntegerv(GL_VIEWPORT, vp);
        EXPECT_EQ(vp[0], 3);
        EXPECT_EQ(vp[1], 2);
        EXPECT_EQ(vp[2], W - 6);
        EXPECT_EQ(vp[3], H - 4);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    EXPECT_EQ(noxtest::CountGLObjects(), live);
    EXPECT_EQ(ffglex::GetProgramCacheStats().programsCompiled, compiled);
    EXPECT_EQ(zirod::PoolEntryCount(), entries);
    EXPECT_GT(LiveCount(ReadPieces()), 0);
}

TEST_F(DebrisTest, CleanReleasesEverythingButKeepsTheCounterAndTheClock) {
    DebrisParams p;
    p.material = MaterialValue("Fragment");
    p.dt = 0.05f;
    ASSERT_TRUE(Step(p));  // the fields' own targets exist from here on
    debris.Clean();
    const noxtest::GLObjectCounts bare = noxtest::CountGLObjects();
    const int entries = zirod::PoolEntryCount();
    for (int f = 0; f < 2; ++f) ASSERT_TRUE(Step(p));
    EXPECT_EQ(debris.Clock().counter, 3);
    EXPECT_NEAR(debris.Clock().seconds, 0.15f, 1e-6f);
    debris.Clean();
    debris.Clean();  // twice is harmless
    EXPECT_EQ(noxtest::CountGLObjects(), bare);
    EXPECT_EQ(zirod::PoolEntryCount(), entries);
    EXPECT_EQ(debris.LayerWidth(), 0);
    EXPECT_EQ(debris.EffectLayer(), nullptr);
    EXPECT_FALSE(debris.ProgramsReady());
    EXPECT_EQ(debris.Clock().counter, 3);
    EXPECT_NEAR(debris.Clock().seconds, 0.15f, 1e-6f);
    // A new initialisation starts from cleared state and carries on counting.
    ASSERT_TRUE(Step(p));
    EXPECT_EQ(debris.Clock().counter, 4);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
