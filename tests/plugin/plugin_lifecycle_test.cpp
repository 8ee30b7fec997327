// Instances: creation, release, re-creation, several per context, several contexts, and the
// sharing of programs between instances on one context.
#include "PluginFixture.h"

using noxtest::PluginTest;

namespace {
// Programs alive in the current context (names are small integers on Mesa).
int LivePrograms() {
    int n = 0;
    for (GLuint name = 1; name < 4096; ++name) n += glIsProgram(name) ? 1 : 0;
    return n;
}
}  // namespace

TEST_F(PluginTest, InstantiateRenderReleaseAndInstantiateAgain) {
    const int before = LivePrograms();
    FFInstanceID id = Instantiate(64, 36);
    ASSERT_NE(id, nullptr);
    fxhost::Image out;
    auto disc = noxtest::KeyedDisc(64, 36, 32, 18, 10);
    ASSERT_TRUE(RenderFrame(id, disc, 64, 36, &out));
    EXPECT_GT(LivePrograms(), before);
    Deinstantiate(id);
    EXPECT_EQ(LivePrograms(), before);  // every program released with the only instance

    id = Instantiate(64, 36);
    ASSERT_NE(id, nullptr);
    ASSERT_TRUE(RenderFrame(id, disc, 64, 36, &out));  // targets re-created on the next frame
    ASSERT_TRUE(RenderFrame(id, disc, 64, 36, &out));
}

TEST_F(PluginTest, InstancesOnOneContextShareEveryProgram) {
    FFInstanceID a = Instantiate(64, 36);
    ASSERT_NE(a, nullptr);
    auto disc = noxtest::KeyedDisc(64, 36, 32, 18, 10);
    ASSERT_TRUE(RenderFrame(a, disc, 64, 36, nullptr));
    const int withOne = LivePrograms();
    FFInstanceID b = Instantiate(64, 36);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(RenderFrame(b, disc, 64, 36, nullptr));
    EXPECT_EQ(LivePrograms(), withOne);  // the second instance compiled nothing

    // Releasing the first keeps the second one's programs; it still renders.
    Deinstantiate(a);
    EXPECT_EQ(LivePrograms(), withOne);
    fxhost::Image out;
    ASSERT_TRUE(RenderFrame(b, disc, 64, 36, &out));
    Deinstantiate(b);
    EXPECT_LT(LivePrograms(), withOne);
}

TEST_F(PluginTest, ReleaseOrderSecondInstanceFirst) {
    FFInstanceID a = Instantiate(64, 36);
    FFInstanceID b = Instantiate(64, 36);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto disc = noxtest::KeyedDisc(64, 36, 32, 18, 10);
    Deinstantiate(b);
    ASSERT_TRUE(RenderFrame(a, disc, 64, 36, nullptr));
}

TEST_F(PluginTest, TwoContextsEachCompileTheirOwnPrograms) {
    FFInstanceID a = Instantiate(64, 36);
    ASSERT_NE(a, nullptr);
    auto disc = noxtest::KeyedDisc(64, 36, 32, 18, 10);
    ASSERT_TRUE(RenderFrame(a, disc, 64, 36, nullptr));
    {
        fxhost::GLContext second;
        std::string err;
        ASSERT_TRUE(second.Create(&err)) << err;
        const int before = LivePrograms();
        FFInstanceID b = host->Instantiate({0, 0, 64, 36});
        ASSERT_NE(b, nullptr);
        EXPECT_GT(LivePrograms(), before);
        fxhost::InputTexture in2;
        fxhost::OutputTarget out2;
        ASSERT_TRUE(out2.Create(64, 36));
        ASSERT_TRUE(in2.Upload(disc));
        out2.BindForPlugin();
        EXPECT_TRUE(host->ProcessOpenGL(b, {in2.Record()}, out2.Framebuffer()));
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_TRUE(host->Deinstantiate(b));
        EXPECT_EQ(LivePrograms(), before);
        in2.Release();
        out2.Release();
        second.Destroy();
    }
    noxtest::PluginContext();  // back on the first context
    ASSERT_TRUE(RenderFrame(a, disc, 64, 36, nullptr));
}

TEST_F(PluginTest, DeinitialiseAndInitialiseAgain) {
    ASSERT_TRUE(host->Deinitialise());
    ASSERT_TRUE(host->Deinitialise());  // nothing to release: still a success
    EXPECT_EQ(host->NumParameters(), 21);  // re-created on demand
    ASSERT_TRUE(host->Initialise());
    ASSERT_TRUE(host->Initialise());
    std::string name;
    ASSERT_TRUE(host->ParameterName(20, &name));
    EXPECT_EQ(name, "Render_Scale");
}
