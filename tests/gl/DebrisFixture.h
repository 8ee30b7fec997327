// Fixture for the debris tests: the analysis fields computed from a synthetic input (at a small
// field size), a DebrisLayer, an effect layer filled with the input (or a picture of the test's
// choice), and a float "host framebuffer" that the draw pass writes. Pieces can be read and
// written directly in the state textures, so the physics can be checked one step at a time.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "FieldsFixture.h"
#include "debris/DebrisLayer.h"

namespace noxtest {

// One piece as the four state texels hold it.
struct Piece {
    float x = 0, y = 0, vx = 0, vy = 0;                 // s0
    float life = 0, grav = 0, angle = 0, spin = 0;      // s1
    float size = 0, phase = 0, spawned = 0, lifeS = 0;  // s2
    float z = 0, vz = 0, tilt = 0, vtilt = 0;           // s3
};

// Material option values as the host sends them: 0 "None", 1 "Auto", 2 + preset index.
inline float MaterialValue(const char* name) {
    for (int i = 0; i < zirod::kDebrisPresetCount; ++i)
        if (std::strcmp(zirod::kDebrisPresets[i].name, name) == 0) return static_cast<float>(i + 2);
    ADD_FAILURE() << "no material " << name;
    return 0.0f;
}

// The hash of the debris shaders, on the CPU.
inline float H21(float x, float y) {
    float px = x * 123.34f, py = y * 456.21f;
    px -= std::floor(px);
    py -= std::floor(py);
    const float d = px * (px + 45.32f) + py * (py + 45.32f);
    px += d;
    py += d;
    const float r = px * py;
    return r - std::floor(r);
}

struct DebrisParams {
    float material = 0.0f;
    float amount = 1.0f;
    float collide = 1.0f;
    float ground = 1.0f;
    float inertia = 1.0f;
    bool useMotion = true;
    float dt = 1.0f / 60.0f;
};

class DebrisTest : public FieldsTest {
protected:
    static constexpr int W = 96, H = 54;          // input, effect layer and output
    static constexpr int kFieldW = 160, kFieldH = 90;  // small fields keep the tests quick

    void SetUp() override {
        FieldsTest::SetUp();
        bool r = false;
        ASSERT_TRUE(fields.AllocateFields(kFieldW, kFieldH, true, true, &r));
        input.Create(W, H);
        input.Fill({0, 0, 0, 0});
        ASSERT_TRUE(host.Create(W, H, GL_RGBA32F));
        glGenFramebuffers(1, &copyFbo);
    }
    void TearDown() override {
        debris.Clean();
        host.Release();
        layerPicture.Release();
        glDeleteFramebuffers(1, &copyFbo);
        FieldsTest::TearDown();
    }

    // One frame: the fields, the set-up, the effect layer, the debris stage into the host target.
    // False when the set-up fails (nothing else runs then).
    bool Step(const DebrisParams& p) {
        FrameSetup f;
        f.p.inertia = p.inertia;
        f.dt = f.prevDt = p.dt;
        f.renderW = f.viewportW = W;
        f.renderH = f.viewportH = H;
        RunFrame(f);
        if (!debris.Setup(W, H, W, H)) return false;
        FillLayer(layerPicture.Handle() ? layerPicture.Handle() : input.Handle());
        zirod::DebrisFrame d;
        d.amount = p.amount;
        d.collide = p.collide;
        d.ground = p.ground;
        d.inertia = p.inertia;
        d.material = p.material;
        d.autoMaterialPreset = 9;
        d.stepDt = p.dt;
        d.usesMotionField = p.useMotion;
        d.maskField = fields.MaskFieldTexture();
        d.motionField = fields.MotionFieldTexture();
        d.physField = fields.PhysFieldTexture();
        d.hostW = W;
        d.hostH = H;
        ffglex::ScopedFBOBinding bind(host.framebuffer);
        glViewport(0, 0, W, H);
        debris.Run(d, quad);
        return true;
    }

    // The main pass's stand-in: the effect layer becomes a copy of `texture` (W x H).
    void FillLayer(GLuint texture) {
        const zirod::RenderTarget* layer = debris.EffectLayer();
        ASSERT_NE(layer, nullptr);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, copyFbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, layer->framebuffer);
        glBlitFramebuffer(0, 0, W, H, 0, 0, layer->width, layer->height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    std::vector<Piece> ReadPieces() const {
        std::vector<Piece> out(zirod::kDebrisPieces);
        for (int k = 0; k < 4; ++k) {
            Image img = ReadTexture(debris.StateTexture(k), zirod::kDebrisPieces, 1);
            for (int i = 0; i < zirod::kDebrisPieces; ++i) {
                float* dst = &out[i].x + 4 * k;
                dst[0] = img.px[i].r;
                dst[1] = img.px[i].g;
                dst[2] = img.px[i].b;
                dst[3] = img.px[i].a;
            }
        }
        return out;
    }
    void WritePieces(const std::vector<Piece>& pieces) {
        for (int k = 0; k < 4; ++k) {
            std::vector<float> data(4 * zirod::kDebrisPieces);
            for (int i = 0; i < zirod::kDebrisPieces; ++i) std::memcpy(&data[4 * i], &pieces[i].x + 4 * k, 16);
            glBindTexture(GL_TEXTURE_2D, debris.StateTexture(k));
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, zirod::kDebrisPieces, 1, GL_RGBA, GL_FLOAT, data.data());
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    }
    // Replaces the state with these pieces in the first slots and dead slots after them.
    void Inject(const std::vector<Piece>& live) {
        std::vector<Piece> all(zirod::kDebrisPieces);
        for (size_t i = 0; i < live.size(); ++i) all[i] = live[i];
        WritePieces(all);
    }
    // Every slot dead again, keeping the programs (a Clean would compile them afresh).
    void KillAll() {
        ASSERT_TRUE(debris.Setup(W, H, W, H));
        Inject({});
    }
    static int LiveCount(const std::vector<Piece>& pieces) {
        int n = 0;
        for (const Piece& p : pieces) n += p.life > 0.0f ? 1 : 0;
        return n;
    }

    Image Output() const { return ReadTexture(host.texture, W, H); }

    zirod::DebrisLayer debris;
    zirod::RenderTarget host;
    InputTexture layerPicture;  // when created, the effect layer shows it instead of the input
    GLuint copyFbo = 0;
};

// A piece at rest in mid-air, alive, at the body's depth.
inline Piece Floating(float x, float y, float size = 0.02f) {
    Piece p;
    p.x = x;
    p.y = y;
    p.life = 0.8f;
    p.size = size;
    p.lifeS = 1.0f;
    return p;
}

}  // namespace noxtest
