// The piece update, one step at a time: pieces are written straight into the state textures of a
// scene with no subject (so nothing spawns) or a still disc, one debris frame runs, and the new
// state is read back and compared with the update worked out here.
#include <cmath>

#include "DebrisFixture.h"

using noxtest::DebrisParams;
using noxtest::DebrisTest;
using noxtest::Floating;
using noxtest::MaterialValue;
using noxtest::Piece;

namespace {

const zirod::DebrisPreset& Preset(const char* name) {
    return zirod::kDebrisPresets[static_cast<size_t>(MaterialValue(name)) - 2];
}

// Drag, gravity, depth, rotation and ageing of a piece in free flight (no collision of any kind).
Piece FreeFlight(Piece p, const zirod::DebrisPreset& m, double dt) {
    const double sizeMid = (m.mSizeMin + m.mSizeMax) / 2.0;
    const double tau = m.mTau * std::min(2.8, std::max(0.35, p.size / std::max(sizeMid, 1e-4)));
    const double k = std::exp(-dt / tau);
    const double gvy = -p.grav * tau;
    const double ux = p.vx, uy = p.vy;
    p.vx = static_cast<float>(ux * k);
    p.vy = static_cast<float>(gvy + (uy - gvy) * k);
    p.x = static_cast<float>(p.x + ux * tau * (1 - k));
    p.y = static_cast<float>(p.y + gvy * dt + (uy - gvy) * tau * (1 - k));
    p.vz = static_cast<float>(p.vz * k);
    p.z = static_cast<float>(std::min(3.0, std::max(-1.1, p.z + p.vz * dt)));
    p.angle = static_cast<float>(p.angle + p.spin * dt);
    p.spin = static_cast<float>(p.spin * std::exp(-dt / 1.5));
    p.tilt = static_cast<float>(p.tilt + p.vtilt * dt);
    p.vtilt = static_cast<float>(p.vtilt * std::exp(-dt / 2.0));
    p.life = static_cast<float>(p.life - dt / (m.mLife * p.lifeS));
    return p;
}

void ExpectPieceNear(const Piece& got, const Piece& want, float tol, const std::string& what) {
    const float* g = &got.x;
    const float* w = &want.x;
    static const char* names[16] = {"x", "y", "vx", "vy", "life", "grav", "angle", "spin",
                                    "size", "phase", "spawned", "lifeS", "z", "vz", "tilt", "vtilt"};
    for (int c = 0; c < 16; ++c)
        EXPECT_NEAR(g[c], w[c], tol * std::max(1.0f, std::fabs(w[c]))) << what << ": " << names[c];
}

}  // namespace

TEST_F(DebrisTest, FreeFlightFollowsTheExactDragAndGravitySolution) {
    ASSERT_TRUE(debris.Setup(W, H, W, H));
    // Sizes below, inside and above the clamp of the drag time; spins, tilts and depth velocities
    // of both signs; two frame steps.
    std::vector<Piece> pieces;
    const float sizes[] = {0.004f, 0.03f, 0.2f};
    for (int s = 0; s < 3; ++s) {
        Piece p = Floating(0.3f + 0.2f * s, 0.6f, sizes[s]);
        p.vx = 0.3f - 0.25f * s;
        p.vy = 0.5f - 0.4f * s;
        p.grav = 4.9f * (s + 1) / 3.0f;
        p.angle = 0.1f;
        p.spin = 2.0f - 2.0f * s;
        p.tilt = 0.2f;
        p.vtilt = 1.5f - s;
        p.z = 0.1f * s - 0.1f;
        p.vz = 0.4f - 0.5f * s;
        p.lifeS = 0.6f + 0.4f * s;
        p.phase = 12.5f;
        pieces.push_back(p);
    }
    for (float dt : {1.0f / 60.0f, 1.0f / 15.0f}) {
        Inject(pieces);
        DebrisParams p;
        p.material = MaterialValue("Solid");
        p.collide = 0.0f;  // no body, floor or walls
        p.dt = dt;
        ASSERT_TRUE(Step(p));
        const std::vector<Piece> got = ReadPieces();
        for (size_t i = 0; i < pieces.size(); ++i)
            ExpectPieceNear(got[i], FreeFlight(pieces[i], Preset("Solid"), dt), 2e-5f,
                            "piece " + std::to_string(i) + " dt " + std::to_string(dt));
        EXPECT_EQ(LiveCount(got), 3);
    }
}

TEST_F(DebrisTest, TheFloorBouncesSettlesSlidesAndLaysPiecesFlat) {
    ASSERT_TRUE(debris.Setup(W, H, W, H));
    struct Case {
        const char* what;
        const char* material;
        float ground, collide, grav, vy;
        bool floorApplies;
    } cases[] = {
        {"slow fall settles", "Solid", 1.0f, 1.0f, 0.06f, -0.1f, true},
        {"fast fall bounces", "Solid", 1.0f, 1.0f, 0.06f, -0.5f, true},
        {"Ground 0.5 has no floor", "Solid", 0.5f, 1.0f, 0.06f, -0.1f, false},
        {"Collide 0 has no floor", "Solid", 1.0f, 0.0f, 0.06f, -0.1f, false},
        {"weightless pieces fall through", "Solid", 1.0f, 1.0f, 0.05f, -0.1f, false},
        {"Gas Fire never lands", "Gas Fire", 1.0f, 1.0f, -0.9f, -0.1f, false},
        {"Light never lands", "Light", 1.0f, 1.0f, 0.1f, -0.1f, false},
    };
    const float dt = 1.0f / 60.0f;
    for (const Case& c : cases) {
        const zirod::DebrisPreset& m = Preset(c.material);
        Piece p = Floating(0.5f, 0.0f, 0.02f);
        const float fy = 0.03f + p.size * 0.5f;
        p.y = fy - 0.002f;
        p.vx = 0.2f;
        p.vy = c.vy;
        p.grav = c.grav;
        p.spin = 3.0f;
        p.vtilt = 2.0f;
        p.tilt = 2.0f;
        Inject({p});
        DebrisParams params;
        params.material = MaterialValue(c.material);
        params.ground = c.ground;
        params.collide = c.collide;
        params.dt = dt;
        ASSERT_TRUE(Step(params));
        const Piece got = ReadPieces()[0];
        Piece free = FreeFlight(p, m, dt);
        if (!c.floorApplies) {
            // No floor: the piece moves on below it as in free flight (turbulence aside).
            EXPECT_NEAR(got.y, free.y, 1e-4f) << c.what;
            EXPECT_LT(got.y, fy) << c.what;
            continue;
        }
        EXPECT_FLOAT_EQ(got.y, fy) << c.what;
        // The velocity after drag and gravity, reflected with the restitution.
        const float bounced = -free.vy * m.mRest;
        EXPECT_LT(free.vy, 0.0f) << c.what;
        EXPECT_NEAR(got.vy, bounced < 0.06f ? 0.0f : bounced, 1e-5f) << c.what;
        EXPECT_NEAR(got.vx, free.vx * (1.0f - 0.7f * m.mFric) * std::exp(-dt * 6.0f * m.mFric), 1e-5f) << c.what;
        EXPECT_NEAR(got.spin, 3.0f * 0.4f * std::exp(-dt / 1.5f), 1e-4f) << c.what;
        // The tilt moves a quarter of the way to lying flat (pi), then turns at the damped speed.
        const float tilt = 2.0f + (3.14159f - 2.0f) * 0.25f + 2.0f * 0.3f * dt;
        EXPECT_NEAR(got.tilt, tilt, 1e-4f) << c.what;
    }
}

TEST_F(DebrisTest, FrameSidesAreWallsOnlyForCollidingMaterials) {
    ASSERT_TRUE(debris.Setup(W, H, W, H));
    struct Case {
        const char* material;
        float collide, x, vx;
        bool wall;
    } cases[] = {
        {"Fragment", 1.0f, -0.002f, -0.6f, true},
        {"Fragment", 1.0f, 1.002f, 0.6f, true},
        {"Fragment", 1.0f, -0.002f, 0.6f, false},  // already moving back in
        {"Fragment", 0.0f, -0.002f, -0.6f, false},
        {"Light", 1.0f, -0.002f, -0.6f, false},
    };
    const float dt = 1.0f / 60.0f;
    for (const Case& c : cases) {
        const zirod::DebrisPreset& m = Preset(c.material);
        Piece p = Floating(c.x, 0.6f);
        p.vx = c.vx;
        Inject({p});
        DebrisParams params;
        params.material = MaterialValue(c.material);
        params.collide = c.collide;
        ASSERT_TRUE(Step(params));
        const Piece got = ReadPieces()[0];
        const Piece free = FreeFlight(p, m, dt);
        if (c.wall) {
            EXPECT_EQ(got.x, c.x < 0.5f ? 0.0f : 1.0f) << c.material << " x " << c.x;
            EXPECT_NEAR(got.vx, -free.vx * m.mRest, 1e-5f) << c.material << " x " << c.x;
        } else {
            EXPECT_NEAR(got.x, free.x, 1e-3f) << c.material << " x " << c.x;
            EXPECT_EQ(got.vx > 0.0f, free.vx > 0.0f) << c.material << " x " << c.x;
        }
    }
}

TEST_F(DebrisTest, PiecesDieOnceTheyLeaveTheFrameBounds) {
    ASSERT_TRUE(debris.Setup(W, H, W, H));
    struct Case {
        float x, y;
        bool dies;
    } cases[] = {
        {-0.21f, 0.5f, true}, {1.21f, 0.5f, true}, {0.5f, -0.21f, true}, {0.5f, 1.36f, true},
        {-0.19f, 0.5f, false}, {1.19f, 0.5f, false}, {0.5f, -0.19f, false}, {0.5f, 1.34f, false},
    };
    std::vector<Piece> pieces;
    for (const auto& c : cases) pieces.push_back(Floating(c.x, c.y));
    Inject(pieces);
    DebrisParams params;
    params.material = MaterialValue("Light");  // no walls, no floor, nearly weightless
    ASSERT_TRUE(Step(params));
    const std::vector<Piece> got = ReadPieces();
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (cases[i].dies)
            EXPECT_EQ(got[i].life, 0.0f) << cases[i].x << ", " << cases[i].y;
        else
            EXPECT_GT(got[i].life, 0.7f) << cases[i].x << ", " << cases[i].y;
    }
}

TEST_F(DebrisTest, PiecesBounceOffTheBodyAtItsDepthOnly) {
    // A still disc on the left half; pieces just inside its right edge flying into it.
    input.Upload(noxtest::Disc(30.0f, 27.0f, 16.0f, W, H));
    DebrisParams warm;
    warm.material = MaterialValue("Fragment");
    warm.amount = 0.0011f;  // the layer is on but nothing is likely to spawn
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(Step(warm));
    struct Case {
        const char* what;
        const char* material;
        float collide, z, life;
        bool collides;
    } cases[] = {
        {"at the body", "Fragment", 1.0f, 0.0f, 0.5f, true},
        {"in front of the body", "Fragment", 1.0f, -0.3f, 0.5f, false},
        {"just born", "Fragment", 1.0f, 0.0f, 0.99f, false},
        {"Collide 0", "Fragment", 0.0f, 0.0f, 0.5f, false},
        {"Light", "Light", 1.0f, 0.0f, 0.5f, false},
    };
    const float x = (30.0f + 13.0f) / W, y = 27.0f / H;
    for (const Case& c : cases) {
        Piece p = Floating(x, y, 0.01f);
        p.vx = -0.8f;
        p.life = c.life;
        p.z = c.z;
        Inject({p});
        DebrisParams params;
        params.material = MaterialValue(c.material);
        params.amount = 0.0011f;
        params.collide = c.collide;
        ASSERT_TRUE(Step(params));
        const Piece got = ReadPieces()[0];
        const Piece free = FreeFlight(p, Preset(c.material), params.dt);
        if (c.collides) {
            // Pushed out along the outward normal (here +x) by at least 0.004 and no longer moving
            // into the body; the hit sets it tumbling.
            EXPECT_GT(got.x, free.x + 0.004f / (static_cast<float>(W) / H) - 1e-5f) << c.what;
            EXPECT_GT(got.vx, -0.1f) << c.what;
            EXPECT_GT(got.vtilt, 1.0f) << c.what;
        } else {
            EXPECT_NEAR(got.x, free.x, 1e-4f) << c.what;
            EXPECT_LT(got.vx, -0.5f) << c.what;
        }
    }
}

TEST_F(DebrisTest, ValuesThatAreNotFiniteNeverStayInTheState) {
    ASSERT_TRUE(debris.Setup(W, H, W, H));
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        const char* what;
        int field;  // index into Piece as 16 floats
        float value;
        bool dies;  // false where the update itself replaces the value (a clamp, a default)
    } cases[] = {
        {"position NaN", 0, nan, true}, {"velocity inf", 3, -inf, true}, {"life NaN", 4, nan, true},
        {"gravity inf", 5, inf, true},  {"spin NaN", 7, nan, true},      {"size inf", 8, inf, true},
        {"life-span NaN", 11, nan, false}, {"depth inf", 12, inf, false}, {"tilt speed NaN", 15, nan, true},
    };
    std::vector<Piece> pieces;
    for (const Case& c : cases) {
        Piece p = Floating(0.5f, 0.5f);
        p.vx = 0.1f;
        (&p.x)[c.field] = c.value;
        pieces.push_back(p);
    }
    pieces.push_back(Floating(0.4f, 0.4f));  // a sound piece beside them carries on
    Inject(pieces);
    DebrisParams params;
    params.material = MaterialValue("Solid");
    ASSERT_TRUE(Step(params));
    const std::vector<Piece> got = ReadPieces();
    for (size_t i = 0; i < got.size(); ++i) {
        const float* v = &got[i].x;
        for (int c = 0; c < 16; ++c) EXPECT_TRUE(std::isfinite(v[c])) << "slot " << i << " value " << c;
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].dies) {
            EXPECT_EQ(got[i].life, 0.0f) << cases[i].what;
        }
    }
    EXPECT_GT(got[std::size(cases)].life, 0.0f);

    // A host value far outside the Collide range overflows the tumble of a colliding piece.
    input.Upload(noxtest::Disc(30.0f, 27.0f, 16.0f, W, H));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Step(params));
    Piece p = Floating(43.0f / W, 0.5f, 0.01f);
    p.vx = -0.8f;
    p.life = 0.5f;
    Inject({p});
    params.collide = 3e38f;
    ASSERT_TRUE(Step(params));
    const Piece hit = ReadPieces()[0];
    const float* v = &hit.x;
    for (int c = 0; c < 16; ++c) EXPECT_TRUE(std::isfinite(v[c])) << "value " << c;
}
