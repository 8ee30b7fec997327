// Instances: creation, release, re-creation, several per context, several contexts, the sharing
// of programs between instances on one context, and a release with the wrong context current.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

namespace {
// The highest name alive in the current context by one kind's glIs* query.
template <typename Is>
GLuint HighestName(Is is) {
    GLuint highest = 0;
    for (GLuint name = 1; name < 4096; ++name)
        if (is(name)) highest = name;
    return highest;
}

// A host's own objects on its context, every name from 1 up to what the plugin holds on another
// context, so each name the plugin might delete in the wrong place is one of these.
struct HostObjects {
    std::vector<GLuint> textures, framebuffers, programs, vertexArrays, buffers;

    static std::uint8_t Texel(GLuint texture, int channel) {
        return static_cast<std::uint8_t>(channel == 3 ? 255 : (texture * (channel * 2 + 3) + 11) % 256);
    }
    void Make(GLuint textureCount, GLuint framebufferCount, GLuint programCount, GLuint arrayCount,
              GLuint bufferCount) {
        textures.resize(std::max(textureCount, framebufferCount));
        glGenTextures(static_cast<GLsizei>(textures.size()), textures.data());
        for (GLuint t : textures) {
            std::uint8_t texels[2 * 2 * 4];
            for (int i = 0; i < 16; ++i) texels[i] = Texel(t, i % 4);
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        framebuffers.resize(framebufferCount);
        glGenFramebuffers(static_cast<GLsizei>(framebuffers.size()), framebuffers.data());
        for (std::size_t i = 0; i < framebuffers.size(); ++i) {
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        for (GLuint i = 0; i < programCount; ++i) programs.push_back(glCreateProgram());
        vertexArrays.resize(arrayCount);
        glGenVertexArrays(static_cast<GLsizei>(vertexArrays.size()), vertexArrays.data());
        for (GLuint a : vertexArrays) glBindVertexArray(a);  // a vertex array exists once bound
        glBindVertexArray(0);
        buffers.resize(bufferCount);
        glGenBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
        for (GLuint b : buffers) glBindBuffer(GL_ARRAY_BUFFER, b);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    // What is missing or changed, one line each.
    std::string Damage() const {
        std::string out;
        for (GLuint t : textures) {
            if (!glIsTexture(t)) {
                out += "texture " + std::to_string(t) + " deleted\n";
                continue;
            }
            std::uint8_t texels[2 * 2 * 4] = {};
            glBindTexture(GL_TEXTURE_2D, t);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
            for (int i = 0; i < 16; ++i)
                if (texels[i] != Texel(t, i % 4)) {
                    out += "texture " + std::to_string(t) + " changed\n";
                    break;
                }
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        for (std::size_t i = 0; i < framebuffers.size(); ++i) {
            if (!glIsFramebuffer(framebuffers[i])) {
                out += "framebuffer " + std::to_string(framebuffers[i]) + " deleted\n";
                continue;
            }
            GLint attached = 0;
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
            if (static_cast<GLuint>(attached) != textures[i])
                out += "framebuffer " + std::to_string(framebuffers[i]) + " lost its texture\n";
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        for (GLuint p : programs)
            if (!glIsProgram(p)) out += "program " + std::to_string(p) + " deleted\n";
        for (GLuint a : vertexArrays)
            if (!glIsVertexArray(a)) out += "vertex array " + std::to_string(a) + " deleted\n";
        for (GLuint b : buffers)
            if (!glIsBuffer(b)) out += "buffer " + std::to_string(b) + " deleted\n";
        return out;
    }
    void Release() {
        glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        glDeleteFramebuffers(static_cast<GLsizei>(framebuffers.size()), framebuffers.data());
        for (GLuint p : programs) glDeleteProgram(p);
        glDeleteVertexArrays(static_cast<GLsizei>(vertexArrays.size()), vertexArrays.data());
        glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    }
};
}  // namespace

// Names of one kind alive on the current context, from 1 to 4095.
template <typename Is>
int LiveNames(Is is) {
    int live = 0;
    for (GLuint name = 1; name < 4096; ++name) live += is(name) ? 1 : 0;
    return live;
}

// `count` frames of a keyed disc moving right from (x, y), radius r, through `instance` at w x h, each
// at the host time a 30 fps clip gives it, into a target of their own.
void DiscFrames(fxhost::FFGLHost& host, FFInstanceID instance, int w, int h, int count, float x, float y, float r) {
    fxhost::InputTexture in;
    fxhost::OutputTarget out;
    ASSERT_TRUE(out.Create(w, h));
    for (int f = 0; f < count; ++f) {
        ASSERT_TRUE(in.Upload(noxtest::KeyedDisc(w, h, x + f, y, r)));
        out.BindForPlugin();
        ASSERT_TRUE(host.SetTime(instance, 1.0 + f / 30.0));
        ASSERT_TRUE(host.ProcessOpenGL(instance, {in.Record()}, out.Framebuffer()));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    in.Release();
    out.Release();
}

// Instances on one context share the stabilised pairs they keep ready for a change of render
// scale. One at another size that comes and goes, having switched its scale, leaves none of its
// pairs behind while another instance stays.
TEST_F(PluginTest, AnInstanceThatComesAndGoesLeavesNoSparePairBehind) {
    constexpr FFUInt32 kRenderScale = 20;
    auto frames = [&](FFInstanceID instance, int w, int h, int count) {
        DiscFrames(*host, instance, w, h, count, 10.0f, 9.0f, 6.0f);
    };
    auto targets = [] {
        return LiveNames([](GLuint n) { return glIsTexture(n) || glIsFramebuffer(n); });
    };
    FFInstanceID stays = host->Instantiate({0, 0, 64, 36});
    ASSERT_NE(stays, nullptr);
    frames(stays, 64, 36, 12);
    const int alone = targets();
    for (int round = 0; round < 2; ++round) {
        FFInstanceID visitor = host->Instantiate({0, 0, 96, 54});
        ASSERT_NE(visitor, nullptr);
        frames(visitor, 96, 54, 12);
        ASSERT_TRUE(host->SetParameter(visitor, kRenderScale, 3.0f));  // 50%: takes a prepared pair
        frames(visitor, 96, 54, 3);
        EXPECT_TRUE(host->Deinstantiate(visitor));
        EXPECT_EQ(targets(), alone) << "round " << round;
    }
    EXPECT_TRUE(host->Deinstantiate(stays));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A host that de-instantiates while another of its contexts is current, one that shares nothing
// with the instance's: the plugin must not delete its names there, where the same numbers are the
// host's own objects. It leaves its objects to their own context and says so in one log line, and
// deletes them the next time that context is current in a call of its own: here a second
// instance's frame there. Once that instance is gone too, no program, shader, vertex array,
// buffer, texture or framebuffer of either is left on the context.
TEST_F(PluginTest, DeinstantiatingOnAnotherContextLeavesThatContextsObjectsAlone) {
    constexpr int W = 64, H = 36;
    constexpr FFUInt32 kMaterial = 14, kRenderScale = 20;
    fxhost::GLContext made, other;
    std::string err;
    ASSERT_TRUE(made.Create(&err)) << err;
    FFInstanceID id = host->Instantiate({0, 0, W, H});
    ASSERT_NE(id, nullptr);
    FFInstanceID second = host->Instantiate({0, 0, W, H});
    ASSERT_NE(second, nullptr);
    // Programs, the quad, field, debris and pooled targets, and the warm-up's own.
    ASSERT_TRUE(host->SetParameter(id, kMaterial, 9.0f));
    ASSERT_TRUE(host->SetParameter(id, kRenderScale, 3.0f));
    auto frames = [&](FFInstanceID instance, int count) { DiscFrames(*host, instance, W, H, count, 20.0f, 18.0f, 10.0f); };
    frames(id, 45);
    frames(second, 2);
    const GLuint textures = HighestName([](GLuint n) { return glIsTexture(n); });
    const GLuint framebuffers = HighestName([](GLuint n) { return glIsFramebuffer(n); });
    const GLuint programs = std::max(HighestName([](GLuint n) { return glIsProgram(n); }),
                                     HighestName([](GLuint n) { return glIsShader(n); }));
    const GLuint arrays = HighestName([](GLuint n) { return glIsVertexArray(n); });
    const GLuint buffers = HighestName([](GLuint n) { return glIsBuffer(n); });
    ASSERT_GT(textures, 10u);
    ASSERT_GT(framebuffers, 10u);

    ASSERT_TRUE(other.Create(&err)) << err;  // current from here on
    HostObjects own;
    own.Make(textures, framebuffers, programs, arrays, buffers);
    ASSERT_EQ(own.Damage(), "");
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    fxhost::FFGLHost::TakeLogLines();

    EXPECT_TRUE(host->Deinstantiate(id));
    EXPECT_EQ(own.Damage(), "");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    int told = 0;
    for (const std::string& line : fxhost::FFGLHost::TakeLogLines())
        told += line.find("left to that context") != std::string::npos ? 1 : 0;
    EXPECT_EQ(told, 1);

    own.Release();
    other.Destroy();
    made.MakeCurrent();
    auto quadsAndQueries = [] {
        return LiveNames([](GLuint n) { return glIsVertexArray(n); }) + LiveNames([](GLuint n) { return glIsBuffer(n); }) +
               LiveNames([](GLuint n) { return glIsQuery(n); });
    };
    const int leftThere = quadsAndQueries();
    frames(second, 1);
    EXPECT_LT(quadsAndQueries(), leftThere) << "the second instance's frame deletes what the first left";
    int deleted = 0;
    for (const std::string& line : fxhost::FFGLHost::TakeLogLines())
        deleted += line.find("left earlier on this GL context") != std::string::npos ? 1 : 0;
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(host->Deinstantiate(second));
    EXPECT_EQ(LiveNames([](GLuint n) { return glIsProgram(n) || glIsShader(n); }), 0);
    EXPECT_EQ(quadsAndQueries(), 0);
    EXPECT_EQ(LiveNames([](GLuint n) { return glIsTexture(n) || glIsFramebuffer(n) || glIsRenderbuffer(n); }), 0)
        << "targets left by the first instance are deleted too";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    made.Destroy();  // frees what is still there
    noxtest::PluginContext();  // the suite's context is current again
}
