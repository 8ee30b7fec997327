// The echo history, pre and state passes as an effect sees them, through a small effect that
// turns them on (EchoStateEffect) and a host-like harness. Targets are read back directly and
// through the main pass's output. Inputs are flat greys so a slot's content names its frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "EchoStateEffect.h"
#include "HandedBackState.h"
#include "ffgl/FFGLShader.h"

using noxtest::EchoStateConfig;
using noxtest::EchoStateHarness;
using noxtest::GLTest;
using noxtest::Image;
using noxtest::Px;
using noxtest::ReadTexture;

namespace {

constexpr int kW = 64, kH = 36;

// Grey level held by a history slot (RGBA8, so within 1/255).
float SlotLevel(const zirod::EchoHistory& h, int slot) {
    Image img = ReadTexture(h.SlotTexture(slot), h.Width(), h.Height());
    return img.At(h.Width() / 2, h.Height() / 2).r;
}

EchoStateConfig History(int count, float interval = 0.1f) {
    EchoStateConfig c;
    c.historyCount = count;
    c.historyInterval = interval;
    return c;
}

}  // namespace

// Count 3, four captures F0..F3: F0 fills the ring, F1..F3 go to slots 0, 1, 2; the main pass sees
// them newest first, the fourth sampler repeating the oldest, with ages from the host clock.
TEST_F(GLTest, HistoryRingOrderAndAges) {
    EchoStateHarness h;
    ASSERT_TRUE(h.Start(History(3), kW, kH));
    const zirod::EchoHistory& hist = h.effect->History();
    const float level[4] = {0.2f, 0.4f, 0.6f, 0.8f};

    ASSERT_EQ(h.Frame(2.0, level[0]), ffgl::FF_SUCCESS);
    EXPECT_EQ(hist.Width(), 32);
    EXPECT_EQ(hist.Height(), 18);
    EXPECT_EQ(hist.WriteIndex(), 0);
    EXPECT_EQ(hist.SlotWrites(), 3u);
    for (int i = 0; i < 4; ++i) {
        const Px top = h.OutputAt((i + 0.5f) / 4.0f, 0.75f);
        const Px bottom = h.OutputAt((i + 0.5f) / 4.0f, 0.25f);
        EXPECT_NEAR(top.r, level[0], 0.01f) << i;
        EXPECT_EQ(bottom.r, 0.0f) << "first frame: every age is 0";
        EXPECT_EQ(bottom.g, 3.0f);
    }

    // 0.1 s of host time is not yet the (32-bit) interval; 0.2 s is.
    ASSERT_EQ(h.Frame(2.1, 0.9f), ffgl::FF_SUCCESS);
    EXPECT_EQ(hist.SlotWrites(), 3u);
    ASSERT_EQ(h.Frame(2.2, level[1]), ffgl::FF_SUCCESS);
    ASSERT_EQ(h.Frame(2.35, level[2]), ffgl::FF_SUCCESS);
    ASSERT_EQ(h.Frame(2.5, level[3]), ffgl::FF_SUCCESS);
    EXPECT_EQ(hist.SlotWrites(), 6u) << "one slot per capture";
    EXPECT_EQ(hist.WriteIndex(), 0);
    for (int slot = 0; slot < 3; ++slot) EXPECT_NEAR(SlotLevel(hist, slot), level[slot + 1], 0.01f) << slot;

    // A later frame without a capture: echoTex0..3 = F3, F2, F1, F1 with their ages at t = 2.55.
    ASSERT_EQ(h.Frame(2.55, 0.1f), ffgl::FF_SUCCESS);
    const float shown[4] = {level[3], level[2], level[1], level[1]};
    const float age[4] = {0.05f, 0.2f, 0.35f, 0.35f};
    for (int i = 0; i < 4; ++i) {
        const Px top = h.OutputAt((i + 0.5f) / 4.0f, 0.75f);
        const Px bottom = h.OutputAt((i + 0.5f) / 4.0f, 0.25f);
        EXPECT_NEAR(top.r, shown[i], 0.01f) << "echoTex" << i;
        EXPECT_NEAR(bottom.r, age[i], 1e-4f) << "echoAge " << i;
        EXPECT_EQ(bottom.g, 3.0f) << "echoCount";
    }
    // Units 9..12 are unbound after the main pass.
    noxtest::ExpectUnitsUnbound(9, 12);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// What a host clock does to the ring: a pause captures nothing, a jump forward of more than 1.5 s
// or any jump back refills every slot with the current frame.
TEST_F(GLTest, HistoryRefillsAfterClockJumpsAndRestsWhilePaused) {
    EchoStateHarness h;
    ASSERT_TRUE(h.Start(History(3), kW, kH));
    const zirod::EchoHistory& hist = h.effect->History();
    ASSERT_EQ(h.Frame(5.0, 0.2f), ffgl::FF_SUCCESS);
    ASSERT_EQ(h.Frame(5.2, 0.4f), ffgl::FF_SUCCESS);
    struct Step {
        const char* what;
        double t;
        float level;
        std::uint64_t writes;  // slot writes this frame
        bool refilled;
    } steps[] = {
        {"paused", 5.2, 0.6f, 0, false},
        {"still paused", 5.2, 0.6f, 0, false},
        {"1.5 s gap", 6.7, 0.6f, 1, false},
        {"2 s jump", 8.7, 0.8f, 3, true},
        {"back by 1 s", 7.7, 0.2f, 3, true},
        {"back by a hair", 7.7 - 1e-6, 0.4f, 3, true},
    };
    for (const Step& s : steps) {
        const std::uint64_t before = hist.SlotWrites();
        const double stamp0 = hist.TimeStamp(0);
        ASSERT_EQ(h.Frame(s.t, s.level), ffgl::FF_SUCCESS) << s.what;
        EXPECT_EQ(hist.SlotWrites() - before, s.writes) << s.what;
        if (s.refilled) {
            EXPECT_EQ(hist.WriteIndex(), 0) << s.what;
            for (int slot = 0; slot < 3; ++slot) {
                EXPECT_NEAR(SlotLevel(hist, slot), s.level, 0.01f) << s.what << " slot " << slot;
                EXPECT_EQ(hist.TimeStamp(slot), s.t) << s.what;
            }
        }
        if (s.writes == 0) {
            EXPECT_EQ(hist.TimeStamp(0), stamp0) << s.what;
        }
    }
}

// A Delay parameter replaces the interval, never below 0.02 s; a host viewport that changes the
// history size rebuilds the ring and refills it.
TEST_F(GLTest, HistoryDelayParameterAndViewportChange) {
    EchoStateConfig c = History(2, 1.0f);
    c.delayParam = true;
    EchoStateHarness h;
    ASSERT_TRUE(h.Start(c, kW, kH));
    const zirod::EchoHistory& hist = h.effect->History();
    ASSERT_EQ(h.Frame(1.0, 0.2f), ffgl::FF_SUCCESS);
    ASSERT_EQ(h.Frame(1.015, 0.2f), ffgl::FF_SUCCESS);
    EXPECT_EQ(hist.SlotWrites(), 2u) << "Delay 0 counts as 0.02 s";
    ASSERT_EQ(h.Frame(1.04, 0.2f), ffgl::FF_SUCCESS);
    EXPECT_EQ(hist.SlotWrites(), 3u);

    ASSERT_EQ(h.Frame(1.05, 0.6f, 32, 18), ffgl::FF_SUCCESS);
    EXPECT_EQ(hist.Width(), 16);
    EXPECT_EQ(hist.Height(), 9);
    EXPECT_EQ(hist.SlotWrites(), 5u) << "a rebuilt ring is refilled at once";
    EXPECT_NEAR(SlotLevel(hist, 0), 0.6f, 0.01f);
    EXPECT_NEAR(SlotLevel(hist, 1), 0.6f, 0.01f);
}

// The pre pass evaluates fxPre once per texel at picture coordinates with the standard, parameter
// and bar-clock uniforms, in RGBA16F, or RGBA32F at a fixed size; the main pass reads it as preTex.
TEST_F(GLTest, PrePassTargetUniformsAndMainBinding) {
    struct Row {
        const char* what;
        int fixedW, fixedH;
        int w, h;
        GLenum format;
        bool motionField;
    } rows[] = {
        {"render size (at most 720 lines)", 0, 0, kW, kH, GL_RGBA16F, true},
        {"fixed size", 20, 10, 20, 10, GL_RGBA32F, true},
        {"no motion field", 0, 0, kW, kH, GL_RGBA16F, false},
    };
    for (const Row& r : rows) {
        EchoStateConfig c;
        c.pre = true;
        c.state = !r.motionField;
        c.motionField = r.motionField;
        c.preSettings.fixedW = r.fixedW;
        c.preSettings.fixedH = r.fixedH;
        EchoStateHarness h;
        ASSERT_TRUE(h.Start(c, kW, kH)) << r.what;
        h.effect->Show(2);
        h.effect->SetBeatInfo(120.0f, 0.25f);
        // A texture left on unit 3, which the FFGL contract says the host never does: the frame's
        // passes use that unit and give it back as the contract has it, unbound.
        noxtest::InputTexture hostTex;
        hostTex.Create(4, 4);
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, hostTex.Handle());
        glActiveTexture(GL_TEXTURE0);
        ASSERT_EQ(h.Frame(1.0, 0.5f), ffgl::FF_SUCCESS);
        ASSERT_EQ(h.Frame(1.02, 0.5f), ffgl::FF_SUCCESS);
        glActiveTexture(GL_TEXTURE3);
        GLint onUnit3 = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &onUnit3);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        EXPECT_EQ(onUnit3, 0) << r.what;
        hostTex.Release();
        const zirod::PreStatePasses& ps = h.effect->PreState();
        ASSERT_EQ(ps.PreWidth(), r.w) << r.what;
        ASSERT_EQ(ps.PreHeight(), r.h) << r.what;
        EXPECT_EQ(ps.PreTarget().internalFormat, r.format) << r.what;
        Image pre = ReadTexture(ps.PreTarget().texture, r.w, r.h);
        const Px corner = pre.At(r.w - 1, 0);
        EXPECT_NEAR(corner.r, (r.w - 0.5f) / r.w, 1e-3f) << r.what;
        EXPECT_NEAR(corner.g, 0.5f / r.h, 1e-3f) << r.what;
        EXPECT_EQ(corner.b, 2.25f) << r.what << ": frame 2 + bar clock 0.25";
        EXPECT_EQ(corner.a, kW + 2000.0f) << r.what << ": resolution = render size, Show = 2";
        // The main pass shows the pre target through preTex.
        const Px out = h.OutputAt(0.5f, 0.5f);
        EXPECT_EQ(out.b, 2.25f) << r.what;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << r.what;
    }
}

// stateDt follows the host clock, clamped, and the state memory is cleared on the first frame and
// after a pause of more than a second; each state pass reads the one before it, and with two
// iterations the main pass reads the second result. The state passes also see preTex.
TEST_F(GLTest, StatePassesTimeStepIterationsAndClearing) {
    for (int iterations : {1, 2}) {
        EchoStateConfig c;
        c.state = true;
        c.pre = true;
        c.stateSettings.iterations = iterations;
        EchoStateHarness h;
        ASSERT_TRUE(h.Start(c, kW, kH));
        h.effect->Show(1);
        const zirod::PreStatePasses& ps = h.effect->PreState();
        struct Step {
            const char* what;
            double t;
            float dtMs;
            int passesSinceClear;
        } steps[] = {
            {"first frame", 10.0, 1000.0f / 60.0f, 1},
            {"60 fps", 10.0 + 1.0 / 60.0, 1000.0f / 60.0f, 2},
            {"300 fps", 10.0 + 1.0 / 60.0 + 1.0 / 300.0, 1000.0f / 240.0f, 3},
            {"0.5 s hitch", 10.52, 1000.0f / 15.0f, 4},
            {"2 s pause", 12.52, 1000.0f / 60.0f, 1},
        };
        int frame = 0;
        for (const Step& s : steps) {
            ++frame;
            ASSERT_EQ(h.Frame(s.t, 0.5f), ffgl::FF_SUCCESS) << s.what;
            EXPECT_NEAR(ps.StateDt() * 1000.0f, s.dtMs, 0.02f) << s.what;
            const Px out = h.OutputAt(0.5f, 0.5f);
            EXPECT_EQ(out.r, static_cast<float>(s.passesSinceClear * iterations)) << s.what << " x" << iterations;
            EXPECT_EQ(out.g, static_cast<float>(iterations - 1)) << s.what << ": stateIter of the newest pass";
            EXPECT_NEAR(out.b, s.dtMs, 0.05f) << s.what;
            EXPECT_EQ(out.a, static_cast<float>(frame)) << s.what << ": this frame's pre result";
        }
        EXPECT_EQ(ps.StatePasses(), static_cast<std::uint64_t>(5 * iterations));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// Targets the driver cannot hold (a viewport far wider than the texture limit, scale 2) leave the
// three stages without targets: nothing is drawn or bound, the frame still succeeds, and the next
// frame at a sound size builds them again, the state cleared.
TEST_F(GLTest, TargetsThatCannotBeCreatedAndRecovery) {
    GLint maxTexture = 0, maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    const int wide = std::min(maxViewport[0], maxTexture);
    EchoStateConfig c = History(2);
    c.historyScale = 2.0f;
    c.pre = true;
    c.preSettings.scale = 2.0f;
    c.state = true;
    c.stateSettings.scale = 2.0f;
    EchoStateHarness h;
    ASSERT_TRUE(h.Start(c, kW, kH));
    const zirod::EchoHistory& hist = h.effect->History();
    const zirod::PreStatePasses& ps = h.effect->PreState();

    ASSERT_EQ(h.Frame(1.0, 0.5f, wide, 8), ffgl::FF_SUCCESS);
    EXPECT_EQ(hist.Width(), 0);
    EXPECT_EQ(hist.SlotWrites(), 0u);
    EXPECT_EQ(ps.PreWidth(), 0);
    EXPECT_EQ(ps.StateWidth(), 0);
    EXPECT_EQ(ps.StatePasses(), 0u);
    EXPECT_EQ(ps.StateDt(), 1.0f / 60.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    h.effect->Show(1);
    ASSERT_EQ(h.Frame(1.02, 0.5f), ffgl::FF_SUCCESS);
    EXPECT_EQ(hist.Width(), 2 * kW);
    EXPECT_EQ(hist.SlotWrites(), 2u);
    EXPECT_EQ(ps.PreWidth(), 2 * kW);
    EXPECT_EQ(ps.StateWidth(), 2 * kW);
    EXPECT_EQ(h.OutputAt(0.5f, 0.5f).r, 1.0f) << "a fresh pair starts cleared";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// With the history, pre and state off, their stages create and bind nothing.
TEST_F(GLTest, OffStagesCreateNothing) {
    EchoStateHarness h;
    ASSERT_TRUE(h.Start(EchoStateConfig{}, kW, kH));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(h.Frame(1.0 + i / 60.0, 0.5f), ffgl::FF_SUCCESS);
    const zirod::EchoHistory& hist = h.effect->History();
    const zirod::PreStatePasses& ps = h.effect->PreState();
    EXPECT_EQ(hist.Width(), 0);
    EXPECT_EQ(hist.SlotTexture(0), 0u);
    EXPECT_FALSE(ps.PreTarget().Exists());
    EXPECT_FALSE(ps.StateTarget(0).Exists());
    EXPECT_EQ(ps.StatePasses(), 0u);
}

namespace {
// Throws inside GL initialisation, after every framework program has been compiled.
class ThrowingInit : public noxtest::EchoStateEffect {
public:
    using EchoStateEffect::EchoStateEffect;
    FFResult Init() override {
        FXBase::Init();
        throw std::bad_alloc();
    }
};
}  // namespace

// An exception inside GL initialisation releases everything before the instance goes.
TEST_F(GLTest, ThrowDuringInitialisationLeavesNothingBehind) {
    const noxtest::GLObjectCounts before = noxtest::CountGLObjects();
    const std::size_t entries = ffglex::GetProgramCacheStats().entries;
    EchoStateConfig c = History(2);
    c.pre = c.state = true;
    {
        ThrowingInit effect(c);
        FFGLViewportStruct vp{0, 0, kW, kH};
        EXPECT_THROW(effect.InitGL(&vp), std::bad_alloc);
    }
    EXPECT_EQ(noxtest::CountGLObjects(), before);
    EXPECT_EQ(ffglex::GetProgramCacheStats().entries, entries);
}
