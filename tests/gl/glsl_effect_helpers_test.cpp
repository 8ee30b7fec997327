// The RURO helper section of the SmearTracer text, probed on its own: colour conversions, the Sobel
// edge, the blur, the cellular distances and the finishing step.
#include <cmath>
#include <string>
#include <vector>

#include "GlslProbe.h"
#include "shaders/Effects.h"

namespace {

using noxtest::GlslProbe;
using noxtest::Vec4;

// Cuts out the text from the opening marker through the whole closing marker line. The opening
// search text cannot match the closing line, because there "end" stands between the dashes and
// RURO. A missing marker gives an empty string, which BuildWithHelpers reports, so these marker
// texts must change together with the shader source.
std::string HelperSection() {
    const std::string& src = zirod::SmearTracerEffectSource();
    const std::string close = "// ---------------------------------------------------------------- end RURO helpers\n";
    std::size_t a = src.find("// ---------------------------------------------------------------- RURO helpers");
    std::size_t b = src.find(close);
    if (a == std::string::npos || b == std::string::npos) return std::string();
    return src.substr(a, b + close.size() - a);
}

class GlslEffectHelpers : public GlslProbe {
protected:
    // The helpers go ahead of the probe because GLSL needs a function declared before it is
    // called. EXPECT is used since a fatal googletest assertion needs a function returning void,
    // and this one returns the build result.
    bool BuildWithHelpers(const std::string& probe) {
        const std::string helpers = HelperSection();
        EXPECT_FALSE(helpers.empty());
        return Build(helpers + probe);
    }
};

// B.x picks the conversion: 0 the round trip, 1 rgb2hsv alone, 2 hueRGB with hue in A.x and
// saturation in A.y. The trail hue shows the arithmetic: 0.98 * 6 = 5.88 is 0.12 short of the wrap
// at red, so pure blue is 0.12, and saturation 0.7 turns that into 0.3 + 0.7 * 0.12 = 0.384.
TEST_F(GlslEffectHelpers, HsvRoundTripAndKnownHues) {
    ASSERT_TRUE(BuildWithHelpers(R"(
vec4 probe( vec4 A, vec4 B )
{
	if( B.x > 1.5 ) return vec4( hueRGB( A.x, A.y ), 0.0 );
	if( B.x > 0.5 ) return vec4( rgb2hsv( A.xyz ), 0.0 );
	return vec4( hsv2rgb( rgb2hsv( A.xyz ) ), 0.0 );
}
)"));
    struct Row {
        Vec4 a;
        float sel;
        Vec4 want;
    } rows[] = {
        {{1, 0, 0, 0}, 1, {0, 1, 1, 0}},                    // red
        {{0, 1, 0, 0}, 1, {1.0f / 3, 1, 1, 0}},             // green
        {{0, 0, 0.5f, 0}, 1, {2.0f / 3, 1, 0.5f, 0}},       // dark blue
        {{0.5f, 0.5f, 0.5f, 0}, 1, {0, 0, 0.5f, 0}},        // grey: hue and saturation 0
        {{0, 0, 0, 0}, 1, {0, 0, 0, 0}},                    // black stays finite
        {{1.0f / 3, 1, 0, 0}, 2, {0, 1, 0, 0}},             // hueRGB green
        {{1.5f, 0.5f, 0, 0}, 2, {0.5f, 1, 1, 0}},           // hue wraps: 0.5 is cyan, half saturated
        {{0.98f, 0.7f, 0, 0}, 2, {1, 0.3f, 0.384f, 0}},     // the effect's default trail hue
    };
    std::vector<Vec4> a, b;
    for (const Row& r : rows) {
        a.push_back(r.a);
        b.push_back({r.sel, 0, 0, 0});
    }
    // Round trips of assorted colours.
    const Vec4 colours[] = {{0.9f, 0.1f, 0.3f, 0}, {0.2f, 0.7f, 0.4f, 0}, {0.05f, 0.05f, 0.8f, 0},
                            {1, 1, 1, 0},         {0.6f, 0.6f, 0.1f, 0}, {0.3f, 0.2f, 0.25f, 0}};
    for (const Vec4& c : colours) {
        a.push_back(c);
        b.push_back({0, 0, 0, 0});
    }
    auto got = Run(a, b);
    ASSERT_EQ(got.size(), a.size());
    // The table rows were pushed first, so an index below n has a listed result; the later entries
    // are round trips and must return their own input.
    const std::size_t n = sizeof(rows) / sizeof(rows[0]);
    for (std::size_t i = 0; i < got.size(); ++i) {
        Vec4 want = i < n ? rows[i].want : a[i];
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[i][c], want[c], 1e-5f) << "row " << i << " channel " << c;
    }
}

TEST_F(GlslEffectHelpers, SobelBlurAndContrast) {
    // 16 x 16 opaque input: black left half, white right half, linearly filtered as in the plugin.
    std::vector<float> img;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The step lies between texels 7 and 8, so u = 8/16 = 0.5 is their shared border,
            // where linear filtering gives 0.5.
            float v = x < 8 ? 0.0f : 1.0f;
            img.insert(img.end(), {v, v, v, 1});
        }
    SetTexture("inputTexture", 0, 16, 16, img);
    SetUniform("resolution", {16, 16});
    ASSERT_TRUE(BuildWithHelpers(R"(
vec4 probe( vec4 A, vec4 B )
{
	return vec4( edgeMag( A.xy, A.z ), blurR( A.xy, A.z ).g, contrastF( A.w, B.x ), 0.0 );
}
)"));
    // Sobel weights 1, 2, 1 add up to 4 on a full black-to-white step. The contrast results fit (v
    // - 0.5) * (1 + 2c) + 0.5: v = 0.2 with c = 0.25 gives -0.3 * 1.5 + 0.5 = 0.05.
    struct Row {
        Vec4 a;
        float c;
        Vec4 want;
    } rows[] = {
        {{0.5f, 0.5f, 1.5f, 0.5f}, 1.0f, {4, 0.5f, 0.5f, 0}},   // on the step: Sobel 4, blur midway
        {{0.25f, 0.5f, 1.5f, 0.75f}, 0.5f, {0, 0, 1, 0}},      // inside the black half
        {{0.75f, 0.5f, 1.5f, 0.6f}, 0.0f, {0, 1, 0.6f, 0}},    // inside the white half
        {{0.5f, 0.5f, 1.5f, 0.2f}, 0.25f, {4, 0.5f, 0.05f, 0}},
    };
    std::vector<Vec4> a, b;
    for (const Row& r : rows) {
        a.push_back(r.a);
        b.push_back({r.c, 0, 0, 0});
    }
    auto got = Run(a, b);
    ASSERT_EQ(got.size(), a.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[i][c], rows[i].want[c], 1e-5f) << "row " << i << " channel " << c;
}

TEST_F(GlslEffectHelpers, CellularDistancesAreOrdered) {
    ASSERT_TRUE(BuildWithHelpers("vec4 probe( vec4 A, vec4 B ) { return vec4( vor( A.xy ), hash22( floor( A.xy ) ) ); }\n"));
    std::vector<Vec4> a;
    // x runs from -5 to 17.63, so cells with negative indices are covered too.
    for (int i = 0; i < 32; ++i) a.push_back({i * 0.73f - 5, i * 0.41f + 2, 0, 0});
    // At a cell's own feature point the nearest distance is 0.
    auto feature = Run({{3.0f, 4.0f, 0, 0}});
    ASSERT_EQ(feature.size(), 1u);
    // Channels 2 and 3 hold hash22 of cell (3, 4); added to the cell's corner they give its
    // feature point, provided vor offsets its points by the same hash. It is pushed last, so
    // got.back() is its result.
    a.push_back({3 + feature[0][2], 4 + feature[0][3], 0, 0});
    auto got = Run(a);
    ASSERT_EQ(got.size(), a.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_LE(got[i][0], got[i][1]) << i;
        EXPECT_GE(got[i][0], 0.0f);
        // Some feature point lies within the 3 x 3 neighbourhood, at most a cell diagonal and a half away.
        EXPECT_LT(got[i][1], 2.2f) << i;
    }
    EXPECT_NEAR(got.back()[0], 0.0f, 1e-5f);
}

TEST_F(GlslEffectHelpers, FinishBlendsDryAndWetAndGuards) {
    SetFlatTexture("inputTexture", 0, {0.1f, 0.2f, 0.3f, 0.5f});
    SetFlatTexture("maskField", 1, {1, 1, 1, 0.5f});
    ASSERT_TRUE(BuildWithHelpers("vec4 probe( vec4 A, vec4 B ) { return finish( A.xyz, A.w, vec2( 0.5 ) ); }\n"));
    // The halfway row shows that straight colours are mixed before premultiplying: dry red is 0.1
    // / 0.5 = 0.2, its mean with 0.6 is 0.4, and times the mean alpha 0.75 that is 0.3. Mixing
    // premultiplied values would give 0.35.
    struct Row {
        float mix, volume;
        Vec4 col;
        Vec4 want;
        const char* what;
    } rows[] = {
        {0, 0, {1, 1, 1, 1}, {0.1f, 0.2f, 0.3f, 0.5f}, "Mix 0 gives the input"},
        {1, 0, {0.4f, 0.2f, 0.8f, 0.5f}, {0.2f, 0.1f, 0.4f, 0.5f}, "Mix 1 premultiplies the effect"},
        {1, 0, {2, -1, 0.5f, 3}, {1, 0, 0.5f, 1}, "clamped"},
        {1, 1, {0.4f, 0.2f, 0.8f, 0.5f}, {0.2f, 0.1f, 0.4f, 0.5f}, "volume on a flat field keeps the colour"},
        {0.5f, 0, {0.6f, 0.4f, 0.6f, 1}, {0.3f, 0.3f, 0.45f, 0.75f}, "halfway"},
    };
    // Mix and Volume_3D are parameters, not probe arguments, so the rows cannot share one batch
    // and each needs its own Run.
    for (const Row& r : rows) {
        SetParam("Mix", r.mix);
        SetParam("Volume_3D", r.volume);
        auto got = Run({r.col});
        ASSERT_EQ(got.size(), 1u);
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[0][c], r.want[c], 1e-5f) << r.what << " channel " << c;
    }
}

}  // namespace
