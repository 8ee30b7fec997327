// The common library and the guarded built-ins evaluated on the GL compiler at chosen points and
// compared with values worked out on the CPU. Tolerances: 1e-5 for plain arithmetic; 2e-3 for
// the hashes, whose last step takes fract of numbers near 1e4 and so magnifies a one-ulp difference
// (for example a fused multiply-add on the GPU side).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "GlslProbe.h"

namespace {

using noxtest::GlslProbe;
using noxtest::Vec4;

// Built on floor, so negative input also lands in 0..1 as with GLSL fract: -0.25 gives 0.75, where
// std::fmod would keep the sign. The points at -5 and -17.3 depend on this.
float Fract(float x) { return x - std::floor(x); }

// Keeps single precision throughout, because rounding matters here: p can grow to about 34.3, and
// 2 * p * p to about 2357, before Fract drops the whole part, so a tiny early difference shows up
// enlarged in the result.
float Hash11(float p) {
    p = Fract(p * 0.1031f);
    p *= p + 33.33f;
    p *= p + p;
    return Fract(p);
}

// The third component takes x again, like the swizzle xyx, so a two-component point fills the
// three slots the mixing steps need. All of q is written, so callers may pass it uninitialised.
void HashQ(float x, float y, const float k[3], float q[3]) {
    q[0] = Fract(x * k[0]);
    q[1] = Fract(y * k[1]);
    q[2] = Fract(x * k[2]);
}

// d is the dot product of q with its rotated copy (q1, q2, q0) plus 33.33. It must be complete
// before the loop adds it to the components, as the sum reads their old values.
float Hash21(float x, float y) {
    const float k[3] = {0.1031f, 0.1031f, 0.1031f};
    float q[3];
    HashQ(x, y, k, q);
    float d = q[0] * (q[1] + 33.33f) + q[1] * (q[2] + 33.33f) + q[2] * (q[0] + 33.33f);
    for (float& c : q) c += d;
    return Fract((q[0] + q[1]) * q[2]);
}

// Pairs the components as Hash21 does but scales them by three different factors. The last two
// channels are padding and are not compared.
Vec4 Hash22(float x, float y) {
    const float k[3] = {0.1031f, 0.1030f, 0.0973f};
    float q[3];
    HashQ(x, y, k, q);
    float d = q[0] * (q[1] + 33.33f) + q[1] * (q[2] + 33.33f) + q[2] * (q[0] + 33.33f);
    for (float& c : q) c += d;
    return {Fract((q[0] + q[1]) * q[2]), Fract((q[0] + q[2]) * q[1]), 0, 0};
}

// The pairing differs from Hash22: q0 goes with q1, q1 with q0 and q2 with itself. The two sums of
// products are therefore not interchangeable, although the factors are equal.
Vec4 Hash32(float x, float y) {
    const float k[3] = {0.1031f, 0.1030f, 0.0973f};
    float q[3];
    HashQ(x, y, k, q);
    float d = q[0] * (q[1] + 33.33f) + q[1] * (q[0] + 33.33f) + q[2] * (q[2] + 33.33f);
    for (float& c : q) c += d;
    return {Fract((q[0] + q[1]) * q[2]), Fract((q[0] + q[2]) * q[1]), Fract((q[1] + q[2]) * q[0]), 0};
}

// Blends the four corner hashes, first along x and then along y, with the weight t * t * (3 - 2t);
// t = 0.25 gives 0.0625 * 2.5 = 0.15625. At an integer point both weights are 0 and the result is
// corner a. Floor keeps the fraction positive below zero: y = -0.5 lies in cell -1 with fraction
// 0.5.
float VNoise(float x, float y) {
    float ix = std::floor(x), iy = std::floor(y), fx = x - ix, fy = y - iy;
    float ux = fx * fx * (3 - 2 * fx), uy = fy * fy * (3 - 2 * fy);
    float a = Hash21(ix, iy), b = Hash21(ix + 1, iy), c = Hash21(ix, iy + 1), d = Hash21(ix + 1, iy + 1);
    float lo = a + (b - a) * ux, hi = c + (d - c) * ux;
    return lo + (hi - lo) * uy;
}

// Hash results differ by whole cycles when the GPU lands on the other side of a wrap; compare on
// the circle.
void ExpectNearWrapped(float got, float want, float tol, const char* what, int i) {
    // Both values must be in 0..1, so that 1 - d is the distance the other way round. For 0.9995
    // against 0.0005, d is 0.999 but the wrapped distance is 0.001, which passes at 2e-3.
    float d = std::fabs(got - want);
    EXPECT_LE(std::min(d, 1.0f - d), tol) << what << " point " << i << ": " << got << " vs " << want;
}

// A tolerance of 0 demands exact equality, which callers use where the result must come through
// without rounding.
void ExpectVec(const Vec4& got, const Vec4& want, float tol, const std::string& what) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tol) << what << " channel " << c;
}

// Adds nothing to GlslProbe; it gives these tests a suite name of their own.
class GlslLibrary : public GlslProbe {};

TEST_F(GlslLibrary, GuardedBuiltinsAreDefinedEverywhere) {
    // Each row: probe selector in A.w, arguments in A.xyz. Built-in names in the probe go through
    // the rewriting like effect code, so they exercise the guarded versions.
    ASSERT_TRUE(Build(R"(
vec4 probe( vec4 A, vec4 B )
{
	int k = int( A.w );
	if( k == 0 ) return vec4( smoothstep( A.x, A.y, A.z ), smoothstep( A.x, A.y, vec3( A.z ) ) );
	if( k == 1 ) return vec4( normalize( A.xyz ), normalize( A.xy ).y );
	if( k == 2 ) return normalize( vec4( A.xyz, 0.0 ) );
	if( k == 3 ) return vec4( atan( A.x, A.y ), atan( A.x ), pow( A.x, A.y ), sqrt( A.x ) );
	if( k == 4 ) return vec4( log( A.x ), log2( A.x ), pow( vec2( A.x ), vec2( A.y ) ) );
	return vec4( smoothstep( vec2( A.x ), vec2( A.y ), vec2( A.z ) ), smoothstep( A.x, A.y, vec2( A.z ) ) );
}
)"));
    // The expected numbers show the guards. Falling edges 1 to 0 at 0.25 give t = 0.75 and 0.5625
    // * 1.5 = 0.84375. The logarithms of 0 equal those of 1e-30, about -69.08 and -99.66. A base
    // of 0 or below acts as such a tiny positive number in pow, so pow(0, 0) is 1 and pow(-4, 2)
    // underflows to 0. A zero vec3 normalises to (0, 0, 1), while a zero vec4 stays zero.
    struct Row {
        Vec4 a;
        Vec4 want;
        const char* what;
    } rows[] = {
        {{0.5f, 0.5f, 0.49f, 0}, {0, 0, 0, 0}, "equal edges, below"},
        {{0.5f, 0.5f, 0.5f, 0}, {1, 1, 1, 1}, "equal edges, at the edge"},
        {{1.0f, 0.0f, 0.25f, 0}, {0.84375f, 0.84375f, 0.84375f, 0.84375f}, "falling edges"},
        {{0.0f, 1.0f, 0.5f, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, "rising edges"},
        {{0.0f, 1.0f, 0.25f, 5}, {0.15625f, 0.15625f, 0.15625f, 0.15625f}, "vector overloads"},
        {{0.0f, 0.0f, 0.0f, 1}, {0, 0, 1, 0}, "zero vec3 and vec2"},
        {{3.0f, 4.0f, 0.0f, 1}, {0.6f, 0.8f, 0, 0.8f}, "non-zero vectors"},
        {{0.0f, 0.0f, 0.0f, 2}, {0, 0, 0, 0}, "zero vec4"},
        {{0.0f, 0.0f, 0.0f, 3}, {0, 0, 1, 0}, "atan(0, 0), pow(0, 0) of the guarded base, sqrt(0)"},
        {{1.0f, 0.0f, 0.0f, 3}, {1.5707964f, 0.7853982f, 1, 1}, "atan on the axis"},
        {{-4.0f, 2.0f, 0.0f, 3}, {-1.1071488f, -1.3258177f, 0, 0}, "negative base and root"},
        {{0.0f, 2.0f, 0.0f, 4}, {-69.07755f, -99.657845f, 0, 0}, "log of zero"},
        {{8.0f, 1.0f / 3.0f, 0.0f, 4}, {2.0794415f, 3.0f, 2, 2}, "ordinary values"},
    };
    std::vector<Vec4> args;
    for (const Row& r : rows) args.push_back(r.a);
    auto got = Run(args);
    ASSERT_EQ(got.size(), args.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Guarded results are finite wherever the built-in would be undefined.
        for (int c = 0; c < 4; ++c) {
            EXPECT_TRUE(std::isfinite(got[i][c])) << rows[i].what;
            // The tolerance grows with the expected size, since float steps do too: -99.66 is
            // allowed about 1e-3, while values up to 1 in magnitude keep 1e-5.
            EXPECT_NEAR(got[i][c], rows[i].want[c], 1e-5f * std::max(1.0f, std::fabs(rows[i].want[c])))
                << rows[i].what << " channel " << c;
        }
    }
}

TEST_F(GlslLibrary, HashesAndValueNoiseMatchTheCpu) {
    ASSERT_TRUE(Build(R"(
vec4 probe( vec4 A, vec4 B )
{
	return vec4( hash11( A.x ), hash21( A.xy ), vnoise( A.xy ), vnoise( A.zw ) );
}
)"));
    const float pts[][2] = {{0, 0},        {1, 0},      {0, 1},         {3, 7},       {-5, 2},     {12.5f, 3.25f},
                            {0.37f, 0.81f}, {100, 200}, {-17.3f, 4.6f}, {64, 36},     {2.5f, -0.5f}, {7.7f, 7.7f}};
    std::vector<Vec4> args;
    // The floored copy in zw feeds the second vnoise call, so one run yields both the noise at the
    // point and the noise at its lattice corner.
    for (auto& p : pts) args.push_back({p[0], p[1], std::floor(p[0]), std::floor(p[1])});
    auto got = Run(args);
    ASSERT_EQ(got.size(), args.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        float x = pts[i][0], y = pts[i][1];
        ExpectNearWrapped(got[i][0], Hash11(x), 2e-3f, "hash11", int(i));
        ExpectNearWrapped(got[i][1], Hash21(x, y), 2e-3f, "hash21", int(i));
        EXPECT_NEAR(got[i][2], VNoise(x, y), 2e-3f) << "vnoise point " << i;
        // At integer points the value noise is the corner hash.
        EXPECT_NEAR(got[i][3], Hash21(std::floor(x), std::floor(y)), 2e-3f) << "vnoise lattice " << i;
    }
    // At the origin the hashes multiply zeros, so no rounding can enter and exact equality is
    // right. The noise there is corner (0, 0), which is 0 as well.
    EXPECT_EQ(got[0][0], 0.0f);
    EXPECT_EQ(got[0][1], 0.0f);
    EXPECT_EQ(got[0][2], 0.0f);

    ASSERT_TRUE(Build(R"(
vec4 probe( vec4 A, vec4 B ) { return B.x > 0.5 ? vec4( hash32( A.xy ), 0.0 ) : vec4( hash22( A.xy ), 0.0, 0.0 ); }
)"));
    // hash22 and hash32 return five numbers together, more than one vec4 result holds, so the same
    // points run twice and B.x selects the function.
    std::vector<Vec4> sel22(args.size(), Vec4{0, 0, 0, 0}), sel32(args.size(), Vec4{1, 0, 0, 0});
    auto g22 = Run(args, sel22);
    auto g32 = Run(args, sel32);
    for (std::size_t i = 0; i < args.size(); ++i) {
        Vec4 w22 = Hash22(pts[i][0], pts[i][1]), w32 = Hash32(pts[i][0], pts[i][1]);
        for (int c = 0; c < 2; ++c) ExpectNearWrapped(g22[i][c], w22[c], 2e-3f, "hash22", int(i));
        for (int c = 0; c < 3; ++c) ExpectNearWrapped(g32[i][c], w32[c], 2e-3f, "hash32", int(i));
    }
}

TEST_F(GlslLibrary, NoisesStayInTheirRanges) {
    ASSERT_TRUE(Build(R"(
vec4 probe( vec4 A, vec4 B )
{
	vec3 p = A.xyz * 3.7 + vec3( 0.31, 1.7, -2.2 );
	return vec4( snoise( p ), fbm2( A.xy * 5.0 ), fbm3( p ), 0.0 );
}
)"));
    std::vector<Vec4> args;
    // Integer division and remainder lay the 64 points out as an 8 x 8 grid in x and y, while z
    // rises with each point, so the 3D noises also see different depths.
    for (int i = 0; i < 64; ++i) args.push_back({float(i % 8) * 0.37f, float(i / 8) * 0.29f, float(i) * 0.05f, 0});
    auto got = Run(args);
    ASSERT_EQ(got.size(), args.size());
    // Both start at the opposite end of the range, so the samples pull them apart. The final
    // spread of 0.8 is 40 percent of the nominal width of 2.
    float lo = 1, hi = -1;
    for (const Vec4& v : got) {
        // snoise and fbm3 are "about" -1..1 and 0..1; fbm2 is normalised into 0..1 exactly.
        EXPECT_GE(v[0], -1.05f);
        EXPECT_LE(v[0], 1.05f);
        EXPECT_GE(v[1], 0.0f);
        EXPECT_LE(v[1], 1.0f);
        EXPECT_GE(v[2], -0.05f);
        EXPECT_LE(v[2], 1.05f);
        lo = std::min(lo, v[0]);
        hi = std::max(hi, v[0]);
    }
    // A simplex noise that spans a good part of its range, not a constant or a tiny ripple.
    EXPECT_GT(hi - lo, 0.8f);
}

TEST_F(GlslLibrary, MaskFollowsScopeAndSource) {
    // Four input texels (premultiplied): opaque white, opaque at luma 0.12, half-transparent grey,
    // fully transparent.
    SetTexture("inputTexture", 0, 4, 1,
               {1, 1, 1, 1, 0.12f, 0.12f, 0.12f, 1, 0.25f, 0.25f, 0.25f, 0.5f, 0, 0, 0, 0}, GL_NEAREST);
    ASSERT_TRUE(Build("vec4 probe( vec4 A, vec4 B ) { return vec4( maskAt( A.xy ), srcRGB( A.xy ) ); }\n"));
    // These are the texel centres, (i + 0.5) / 4 for i = 0 to 3. With nearest filtering each reads
    // one texel unblended.
    const std::vector<Vec4> at = {{0.125f, 0.5f, 0, 0}, {0.375f, 0.5f, 0, 0}, {0.625f, 0.5f, 0, 0}, {0.875f, 0.5f, 0, 0}};
    // The four entries of mask belong to the four texels from left to right, not to colour
    // channels; the loop compares mask[i] with channel 0 of result i.
    struct Row {
        float scope, source;
        Vec4 mask;
    } rows[] = {
        {0, 0, {1, 1, 1, 1}},        // Full Frame: everything counts as the person
        {0, 1, {1, 1, 1, 1}},
        {1, 0, {1, 1, 0.5f, 0}},     // alpha
        {1, 0.4f, {1, 1, 0.5f, 0}},  // rounds to alpha
        {1, 1, {1, 0.5f, 1, 0}},     // luma key 0.12: white 1, at the key 0.5, grey straight 0.5 -> 1
        {1, 2, {1, 1, 1, 1}},        // full
        {1, 7, {1, 1, 0.5f, 0}},     // any other value reads alpha
    };
    for (const Row& r : rows) {
        SetParam("Scope", r.scope);
        SetParam("Mask_Source", r.source);
        auto got = Run(at);
        ASSERT_EQ(got.size(), 4u);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i][0], r.mask[i], 1e-4f) << "Scope " << r.scope << " source " << r.source << " texel " << i;
    }
    // The straight colour of a transparent texel is black; of the half-alpha grey it is 0.5.
    auto got = Run(at);
    // Channel 0 of the result is the mask, so a 0 takes its place on both sides and the comparison
    // covers srcRGB alone.
    ExpectVec({0, got[3][1], got[3][2], got[3][3]}, {0, 0, 0, 0}, 0, "transparent srcRGB");
    ExpectVec({0, got[2][1], got[2][2], got[2][3]}, {0, 0.5f, 0.5f, 0.5f}, 1e-5f, "half-alpha srcRGB");
}

// B.w selects the helper: 0 safePM, 1 outPM, 2 hudOver, 3 over. outPM takes straight colour and
// multiplies by alpha after clamping, so red 2 at alpha 0.5 gives 0.5. A NaN or infinity in one
// channel makes safePM clear the whole pixel, alpha included.
TEST_F(GlslLibrary, CompositingHelpers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    ASSERT_TRUE(Build(R"(
vec4 probe( vec4 A, vec4 B )
{
	if( B.w > 2.5 ) return over( A, vec4( B.xyz, 0.5 ) );
	if( B.w > 1.5 ) { vec3 col = B.xyz; float alpha = 0.6; hudOver( col, alpha, A ); return vec4( col, alpha ); }
	if( B.w > 0.5 ) return outPM( A.xyz, A.w );
	return safePM( A );
}
)"));
    // In "hudOver half" a premultiplied overlay covers a straight colour of alpha 0.6. The alpha
    // becomes 0.4 + 0.6 * 0.6 = 0.76 and red (0.2 + 0.36) / 0.76, divided so that the result is
    // straight again. "over" keeps both sides premultiplied: red is 0.2 + 1 * 0.6 = 0.8 and alpha
    // 0.4 + 0.5 * 0.6 = 0.7.
    struct Row {
        Vec4 a, b, want;
        const char* what;
    } rows[] = {
        {{0.9f, 0.2f, 0.2f, 0.5f}, {0, 0, 0, 0}, {0.5f, 0.2f, 0.2f, 0.5f}, "safePM limits rgb to alpha"},
        {{1.5f, 0, 0, 2}, {0, 0, 0, 0}, {1, 0, 0, 1}, "safePM clamps"},
        {{0.2f, nan, 0.2f, 0.5f}, {0, 0, 0, 0}, {0, 0, 0, 0}, "safePM NaN"},
        {{0.2f, 0.2f, 0.2f, nan}, {0, 0, 0, 0}, {0, 0, 0, 0}, "safePM NaN alpha"},
        {{inf, 0.2f, 0.2f, 0.5f}, {0, 0, 0, 0}, {0, 0, 0, 0}, "safePM infinity"},
        {{-0.5f, 0.3f, 0.2f, 0.8f}, {0, 0, 0, 0}, {0, 0.3f, 0.2f, 0.8f}, "safePM negative"},
        {{2, 0.5f, -1, 0.5f}, {0, 0, 0, 1}, {0.5f, 0.25f, 0, 0.5f}, "outPM"},
        {{0.1f, 0.1f, 0.1f, 3}, {0, 0, 0, 1}, {0.1f, 0.1f, 0.1f, 1}, "outPM clamps alpha"},
        {{0, 0, 0, 0}, {0.3f, 0.4f, 0.5f, 2}, {0.3f, 0.4f, 0.5f, 0.6f}, "hudOver transparent overlay"},
        {{0.2f, 0.7f, 0.1f, 1}, {0.3f, 0.4f, 0.5f, 2}, {0.2f, 0.7f, 0.1f, 1}, "hudOver opaque overlay"},
        {{0.2f, 0.1f, 0, 0.4f}, {1, 1, 1, 2}, {(0.2f + 0.36f) / 0.76f, (0.1f + 0.36f) / 0.76f, 0.36f / 0.76f, 0.76f},
         "hudOver half"},
        {{0.2f, 0.1f, 0, 0.4f}, {1, 0.5f, 0, 3}, {0.8f, 0.4f, 0, 0.7f}, "over"},
    };
    std::vector<Vec4> a, b;
    for (const Row& r : rows) {
        a.push_back(r.a);
        b.push_back(r.b);
    }
    auto got = Run(a, b);
    ASSERT_EQ(got.size(), a.size());
    for (std::size_t i = 0; i < got.size(); ++i) ExpectVec(got[i], rows[i].want, 1e-5f, rows[i].what);
}

TEST_F(GlslLibrary, HudOverKeepsColourOverNothing) {
    // Both transparent: the combined alpha is 0 and the colour is left as it was (no division).
    ASSERT_TRUE(Build(R"(
vec4 probe( vec4 A, vec4 B ) { vec3 col = B.xyz; float alpha = 0.0; hudOver( col, alpha, A ); return vec4( col, alpha ); }
)"));
    auto got = Run({{0, 0, 0, 0}}, {{0.3f, 0.6f, 0.9f, 0}});
    ASSERT_EQ(got.size(), 1u);
    // Tolerance 0 checks that the colour passes through bit for bit, with no multiplication and
    // division that could round it.
    ExpectVec(got[0], {0.3f, 0.6f, 0.9f, 0}, 0, "hudOver over nothing");
}

// B.x selects grad4 at 0, rot2 at 1 and hex at 2. The rot2 probe returns the images of both axes,
// so a quarter turn gives (0, 1) and then (-1, 0); a turn the other way would swap the signs. The
// colour 0xFF8000 survives the trip as a float because it is below 2^24, and its middle byte 0x80
// becomes 128 / 255.
TEST_F(GlslLibrary, RampsCoordinatesAndRotation) {
    ASSERT_TRUE(Build(R"(
vec4 probe( vec4 A, vec4 B )
{
	if( B.x > 1.5 ) return vec4( hex( int( A.x ) ), 0.0 );
	if( B.x > 0.5 ) return vec4( rot2( A.x ) * vec2( 1.0, 0.0 ), rot2( A.x ) * vec2( 0.0, 1.0 ) );
	return vec4( grad4( A.x, vec3( 1.0, 0.0, 0.0 ), vec3( 0.0, 1.0, 0.0 ), vec3( 0.0, 0.0, 1.0 ), vec3( 1.0, 1.0, 1.0 ) ), 0.0 );
}
)"));
    struct Row {
        float a, sel;
        Vec4 want;
        const char* what;
    } rows[] = {
        {0, 0, {1, 0, 0, 0}, "grad4 at 0 is a"},
        {1.0f / 3, 0, {0, 1, 0, 0}, "grad4 at 1/3 is b"},
        {2.0f / 3, 0, {0, 0, 1, 0}, "grad4 at 2/3 is c"},
        {1, 0, {1, 1, 1, 0}, "grad4 at 1 is d"},
        {-3, 0, {1, 0, 0, 0}, "grad4 below 0 is a"},
        {5, 0, {1, 1, 1, 0}, "grad4 above 1 is d"},
        {0.5f, 0, {0, 0.5f, 0.5f, 0}, "grad4 midway b to c"},
        {1.5707964f, 1, {0, 1, -1, 0}, "rot2 turns counter-clockwise"},
        {float(0xFF8000), 2, {1, 128.0f / 255, 0, 0}, "hex"},
    };
    std::vector<Vec4> a, b;
    for (const Row& r : rows) {
        a.push_back({r.a, 0, 0, 0});
        b.push_back({r.sel, 0, 0, 0});
    }
    auto got = Run(a, b);
    ASSERT_EQ(got.size(), a.size());
    for (std::size_t i = 0; i < got.size(); ++i) ExpectVec(got[i], rows[i].want, 1e-5f, rows[i].what);
}

TEST_F(GlslLibrary, CoordinateHelpersSurviveAZeroHeight) {
    ASSERT_TRUE(Build(R"(
vec4 probe( vec4 A, vec4 B ) { return vec4( ASPECT(), PX(), toP( vec2( 0.5, 0.25 ) ).x, toUV( vec2( 1.0, 0.25 ) ).x ); }
)"));
    // The expected values treat a height below 1 as 1, not just a height of 0. At 16 x 0.5 the
    // aspect is 16 / 1 and a pixel is 1, whereas 64 x 32 uses its true height: aspect 2, pixel
    // 1/32.
    struct Row {
        float w, h;
        Vec4 want;
    } rows[] = {{64, 0, {64, 1, 32, 1.0f / 64}}, {64, 32, {2, 1.0f / 32, 1, 0.5f}}, {16, 0.5f, {16, 1, 8, 1.0f / 16}}};
    for (const Row& r : rows) {
        SetUniform("resolution", {r.w, r.h});
        auto got = Run({{0, 0, 0, 0}});
        ASSERT_EQ(got.size(), 1u);
        ExpectVec(got[0], r.want, 1e-6f, "resolution " + std::to_string(r.w) + " x " + std::to_string(r.h));
    }
}

TEST_F(GlslLibrary, AccessorsReadTheRightTexelsAndClamp) {
    // stateTex and preTex 3 x 2 with a distinct value per texel (index in r); the cell accessors
    // clamp the texel index, so (1, 1) reads the last texel and negative positions the first.
    std::vector<float> cells;
    // Texel (x, y) holds y * 3 + x, so the value read back names the texel. Position (0.5, 0.7)
    // scales to (1.5, 1.4), which is texel (1, 1) with value 4.
    for (int i = 0; i < 6; ++i) cells.insert(cells.end(), {float(i), 0, 0, 1});
    SetTexture("stateTex", 8, 3, 2, cells);
    SetTexture("preTex", 4, 3, 2, cells);
    for (int i = 0; i < 4; ++i)
        SetFlatTexture("echoTex" + std::to_string(i), 9 + i, {float(i + 1), 0, 0, 1});
    SetFlatTexture("physField", 5, {0.1f, 0.2f, 0.3f, 0.4f});
    ASSERT_TRUE(Build(R"(
vec4 probe( vec4 A, vec4 B )
{
	return vec4( stateCell( A.xy ).r, preCell( A.xy ).r, echoAt( int( A.z ), A.xy ).r,
	             B.x > 0.5 ? dot( vec4( bodyVel( A.xy ), inertiaD( A.xy ) ), vec4( 1.0, 10.0, 100.0, 1000.0 ) ) : 0.0 );
}
)"));
    // The echo column holds the layer number plus one for layers 0 to 3. An index outside that
    // range reads the last layer, and this goes for -1 as well as 7.
    struct Row {
        Vec4 a;
        float cell, echo;
    } rows[] = {
        {{1, 1, 0, 0}, 5, 1},      {{0, 0, 1, 0}, 0, 2},     {{-0.3f, -2, 2, 0}, 0, 3}, {{0.99f, 0.2f, 3, 0}, 2, 4},
        {{0.5f, 0.7f, 7, 0}, 4, 4}, {{0.4f, 0.4f, -1, 0}, 1, 4}, {{5, 5, 0, 0}, 5, 1},
    };
    std::vector<Vec4> a;
    for (const Row& r : rows) a.push_back(r.a);
    auto got = Run(a, std::vector<Vec4>(a.size(), Vec4{1, 0, 0, 0}));
    ASSERT_EQ(got.size(), a.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i][0], rows[i].cell) << "stateCell row " << i;
        EXPECT_EQ(got[i][1], rows[i].cell) << "preCell row " << i;
        EXPECT_EQ(got[i][2], rows[i].echo) << "echoAt row " << i;
        // The weights 1, 10, 100 and 1000 give the channels of physField separate decimal places,
        // so swapping two of them changes the sum: exchanging the first two would add 1.2 instead
        // of 2.1.
        EXPECT_NEAR(got[i][3], 0.1f + 2.0f + 30.0f + 400.0f, 1e-3f) << "physField channels row " << i;
    }
}

}  // namespace
