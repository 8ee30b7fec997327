// Where and how pieces are born: only on the soft outline of opaque, moving picture (or as drips
// from the lower outline of a slow body), with the per-slot chance, the birth values and the
// material's gravity, and with Inertia 0 only the small random kick.
#include <cmath>

#include "DebrisFixture.h"

using noxtest::DebrisParams;
using noxtest::DebrisTest;
using noxtest::MaterialValue;
using noxtest::Piece;

namespace {

struct Birth {
    int slot;
    int frame;
    float seed;
    Piece piece;
    float discX, discY;  // disc centre in pixels in the birth frame
};

constexpr float kRadius = 16.0f;

}  // namespace

class DebrisSpawnTest : public DebrisTest {
protected:
    // A disc of radius kRadius moving right by `speed` pixels a frame (0: still); returns every
    // birth of `frames` frames, after three frames of warm-up with the layer off.
    std::vector<Birth> Run(const DebrisParams& p, float speed, int frames) {
        std::vector<Birth> births;
        float x = 24.0f;
        for (int f = 0; f < 3 + frames; ++f, x += speed) {
            input.Upload(noxtest::Disc(x, 27.0f, kRadius, W, H, {0.9f, 0.6f, 0.3f, 1.0f}));
            if (f < 3) {
                noxtest::FrameSetup setup;
                setup.p.inertia = p.inertia;
                RunFrame(setup);  // fields only: the layer is off
                continue;
            }
            std::vector<Piece> before = debris.StateTexture(0) ? ReadPieces() : std::vector<Piece>(96);
            EXPECT_TRUE(Step(p));
            const std::vector<Piece> after = ReadPieces();
            for (int i = 0; i < zirod::kDebrisPieces; ++i) {
                if (after[i].spawned > 0.5f) {
                    EXPECT_LE(before[i].life, 0.0f) << "a live slot respawned";
                    births.push_back({i, f, debris.Clock().seed, after[i], x, 27.0f});
                }
            }
        }
        return births;
    }
};

TEST_F(DebrisSpawnTest, AStillSubjectOnlyDrips) {
    // Without the motion test, so that only the body speed decides.
    for (int preset = 0; preset < zirod::kDebrisPresetCount; ++preset) {
        KillAll();
        const zirod::DebrisPreset& m = zirod::kDebrisPresets[preset];
        DebrisParams p;
        p.material = static_cast<float>(preset + 2);
        p.useMotion = false;
        const std::vector<Birth> births = Run(p, 0.0f, 4);
        if (m.mDrip == 0.0f) {
            EXPECT_TRUE(births.empty()) << m.name << ": " << births.size() << " births";
            continue;
        }
        EXPECT_FALSE(births.empty()) << m.name;
        for (const Birth& b : births) {
            // A drip leaves the lower outline straight down, without depth velocity.
            EXPECT_EQ(b.piece.vx, 0.0f) << m.name;
            EXPECT_EQ(b.piece.vy, -0.05f) << m.name;
            EXPECT_EQ(b.piece.vz, 0.0f) << m.name;
            // From the lower outline: the outward normal there points down by more than 0.55.
            const float dx = b.piece.x * W - b.discX, dy = b.piece.y * H - b.discY;
            EXPECT_LT(dy / std::sqrt(dx * dx + dy * dy), -0.45f) << m.name << " at " << dx << ", " << dy;
        }
    }
}

TEST_F(DebrisSpawnTest, AMovingSubjectShedsPiecesFromItsOpaqueOutline) {
    DebrisParams p;
    p.material = MaterialValue("Fragment");
    const std::vector<Birth> births = Run(p, 2.0f, 8);
    ASSERT_GE(births.size(), 5u);
    for (const Birth& b : births) {
        const float dx = b.piece.x * W - b.discX, dy = b.piece.y * H - b.discY;
        const float d = std::sqrt(dx * dx + dy * dy);
        // On opaque picture near the outline (within the soft band of the large blur).
        EXPECT_LE(d, kRadius + 0.6f) << "slot " << b.slot;
        EXPECT_GE(d, kRadius - 12.0f) << "slot " << b.slot;
        // Birth values.
        EXPECT_EQ(b.piece.life, 1.0f);
        EXPECT_EQ(b.piece.z, 0.0f);
        EXPECT_EQ(b.piece.angle, 0.0f);
        EXPECT_EQ(b.piece.tilt, 0.0f);
        EXPECT_GE(b.piece.size, 0.4f * 0.012f);
        EXPECT_LE(b.piece.size, 2.0f * 0.034f);
        EXPECT_GE(b.piece.lifeS, 0.6f);
        EXPECT_LE(b.piece.lifeS, 1.4f);
        EXPECT_GE(b.piece.phase, 0.0f);
        EXPECT_LE(b.piece.phase, 97.0f);
        // The phase seed and the gravity come from the same number (hh.x).
        const float hx = b.piece.phase / 97.0f;
        EXPECT_NEAR(b.piece.grav, 0.02f + 0.12f * hx, 1e-4f);
    }
}

TEST_F(DebrisSpawnTest, InertiaZeroGivesOnlyTheSmallRandomKick) {
    const float aspect = static_cast<float>(W) / H;
    // The kick is at most 0.07 x (0.5 + strong) <= 0.105 per axis (x over the aspect), and a light
    // piece takes it at most 1/sqrt(0.4) times.
    const float maxY = 0.105f / std::sqrt(0.4f) + 1e-5f, maxX = maxY / aspect;
    for (float inertia : {0.0f, 1.0f}) {
        KillAll();
        DebrisParams p;
        p.material = MaterialValue("Solid");
        p.inertia = inertia;
        const std::vector<Birth> births = Run(p, 2.0f, 8);
        ASSERT_GE(births.size(), 5u) << inertia;
        int beyondKick = 0, withDepth = 0;
        for (const Birth& b : births) {
            const bool kickOnly = std::fabs(b.piece.vx) <= maxX && std::fabs(b.piece.vy) <= maxY;
            beyondKick += kickOnly ? 0 : 1;
            withDepth += b.piece.vz != 0.0f ? 1 : 0;
        }
        if (inertia == 0.0f) {
            EXPECT_EQ(beyondKick, 0);
            EXPECT_EQ(withDepth, 0);
        } else {
            EXPECT_GT(beyondKick, 0);
            EXPECT_EQ(withDepth, static_cast<int>(births.size()));
        }
    }
}

TEST_F(DebrisSpawnTest, TheChancePerDeadSlotFollowsAmountAndMaterialUpTo095) {
    struct Case {
        const char* material;
        float amount;
        float chance;
    } cases[] = {
        {"Digital", 0.35f, 0.252f},
        {"Sand Dust", 1.0f, 0.95f},  // 1.8 before the limit
    };
    for (const Case& c : cases) {
        KillAll();
        DebrisParams p;
        p.material = MaterialValue(c.material);
        p.amount = c.amount;
        const std::vector<Birth> births = Run(p, 2.0f, 10);
        ASSERT_GE(births.size(), 5u) << c.material;
        for (const Birth& b : births) {
            // The slot's lottery of that frame, with the frame's seed.
            EXPECT_LT(noxtest::H21(static_cast<float>(b.slot), b.seed), c.chance + 0.005f)
                << c.material << " slot " << b.slot << " seed " << b.seed;
        }
    }
}

TEST_F(DebrisSpawnTest, GravityAtBirthFollowsTheMaterial) {
    struct Case {
        const char* material;
        float lo, hi;
    } cases[] = {
        {"Fragment", 0.02f, 0.14f},  // nearly weightless: 0 <= mG < 0.5
        {"Light", 0.02f, 0.14f},
        {"Gas Fire", -1.08f, -0.72f},  // rises
        {"Solid", 3.92f, 5.88f},
    };
    for (const Case& c : cases) {
        KillAll();
        DebrisParams p;
        p.material = MaterialValue(c.material);
        const std::vector<Birth> births = Run(p, 2.0f, 6);
        ASSERT_FALSE(births.empty()) << c.material;
        for (const Birth& b : births) {
            EXPECT_GE(b.piece.grav, c.lo - 1e-5f) << c.material;
            EXPECT_LE(b.piece.grav, c.hi + 1e-5f) << c.material;
        }
    }
}
