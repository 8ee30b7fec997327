// The plugin as a host sees it: information records and the parameter table.
#include <cmath>
#include <cstring>

#include "PluginFixture.h"

using noxtest::PluginTest;

TEST_F(PluginTest, InformationRecordsAreFilledBeforeAnyInstance) {
    fxhost::PluginInfo info;
    ASSERT_TRUE(host->GetInfo(&info));
    EXPECT_EQ(info.apiMajor, 2u);
    EXPECT_EQ(info.apiMinor, 1u);
    EXPECT_EQ(info.id, "X7R2");
    EXPECT_EQ(info.name, "Nox SmearTracer");
    EXPECT_EQ(info.type, ffgl::FF_EFFECT);
    fxhost::ExtendedInfo ext;
    ASSERT_TRUE(host->GetExtendedInfo(&ext));
    EXPECT_EQ(ext.versionMajor, 1u);
    EXPECT_EQ(ext.versionMinor, 0u);
    EXPECT_EQ(ext.description, "");
    EXPECT_EQ(ext.about, "");
    EXPECT_EQ(host->PluginCaps(ffgl::FF_CAP_SET_TIME), ffgl::FF_TRUE);
    // Minimum and maximum are both 1, so the plugin declares exactly one input texture.
    EXPECT_EQ(host->PluginCaps(ffgl::FF_CAP_MINIMUM_INPUT_FRAMES), 1u);
    EXPECT_EQ(host->PluginCaps(ffgl::FF_CAP_MAXIMUM_INPUT_FRAMES), 1u);
    EXPECT_EQ(host->PluginCaps(16), ffgl::FF_FALSE);
}

namespace {
// One row of the expected parameter table. An empty options list marks a plain slider; for option
// parameters the names are compared and min and max are not.
struct Expected {
    const char* name;
    const char* display;
    FFUInt32 type;
    float min, max, def;
    std::vector<std::string> options;
};

// A row's position is the parameter's index in every host call, so the order matters: the tests
// also use fixed numbers such as 16 for Inertia and 20 for Render_Scale, which an inserted row
// would shift. The table is built once, on the first call, and then shared by reference.
const std::vector<Expected>& Table() {
    static const std::vector<Expected> t = {
        {"Direction", "Direction", ffgl::FF_TYPE_STANDARD, 0, 360, 0, {}},
        {"Length", "Length", ffgl::FF_TYPE_STANDARD, 0, 1, 0.5f, {}},
        {"Always", "Always", ffgl::FF_TYPE_STANDARD, 0, 1, 0.5f, {}},
        {"Split", "Split", ffgl::FF_TYPE_STANDARD, 0, 1, 0.6f, {}},
        {"Hue", "Hue", ffgl::FF_TYPE_STANDARD, 0, 1, 0.98f, {}},
        {"Glow", "Glow", ffgl::FF_TYPE_STANDARD, 0, 1, 0.6f, {}},
        {"Motion_Sens", "Motion Sens", ffgl::FF_TYPE_STANDARD, 0, 1, 0.6f, {}},
        {"Motion_Decay", "Motion Decay", ffgl::FF_TYPE_STANDARD, 0, 0.99f, 0.92f, {}},
        {"Volume_3D", "Volume 3D", ffgl::FF_TYPE_STANDARD, 0, 1, 0, {}},
        {"Mix", "Mix", ffgl::FF_TYPE_STANDARD, 0, 1, 1, {}},
        {"Studio_3D", "Studio 3D", ffgl::FF_TYPE_STANDARD, 0, 1, 0, {}},
        {"Debris", "Debris", ffgl::FF_TYPE_STANDARD, 0, 1, 0.35f, {}},
        {"Collide", "Collide", ffgl::FF_TYPE_STANDARD, 0, 1, 1, {}},
        {"Ground", "Ground", ffgl::FF_TYPE_STANDARD, 0, 1, 1, {}},
        {"Material", "Material", ffgl::FF_TYPE_OPTION, 0, 11, 0,
         {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
          "Sand Dust", "Digital"}},
        {"Edge_Smooth", "Edge Smooth", ffgl::FF_TYPE_STANDARD, 0, 1, 0.8f, {}},
        {"Inertia", "Inertia", ffgl::FF_TYPE_STANDARD, 0, 2, 1, {}},
        {"Scope", "Scope", ffgl::FF_TYPE_OPTION, 0, 1, 1, {"Full Frame", "Person"}},
        {"Mask_Source", "Mask Source", ffgl::FF_TYPE_OPTION, 0, 1, 0, {"Alpha (NoxAlpha)", "Luma Key"}},
        {"Luma_Key", "Luma Key", ffgl::FF_TYPE_STANDARD, 0, 1, 0.12f, {}},
        {"Render_Scale", "Render Scale", ffgl::FF_TYPE_OPTION, 0, 3, 0, {"Auto", "Full", "75%", "50%"}},
    };
    return t;
}
}  // namespace

TEST_F(PluginTest, TwentyOneParametersExactlyAsHostsSeeThem) {
    FFInstanceID id = Instantiate(64, 36);
    ASSERT_NE(id, nullptr);
    std::vector<fxhost::ParamInfo> params;
    std::string err;
    ASSERT_TRUE(host->QueryParameters(&params, id, &err)) << err;
    const auto& table = Table();
    // This has to stop the test on a mismatch, because the loop below indexes params by the
    // table's length.
    ASSERT_EQ(params.size(), table.size());
    ASSERT_EQ(host->NumParameters(), 21);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Expected& e = table[i];
        const fxhost::ParamInfo& p = params[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(p.name, e.name);
        EXPECT_EQ(p.displayName, e.display);
        EXPECT_EQ(p.type, e.type);
        EXPECT_FLOAT_EQ(p.defaultValue, e.def);
        // No default is negative, so a call that reports success without writing the value still
        // fails the comparison.
        float current = -1;
        ASSERT_TRUE(host->GetParameter(id, static_cast<FFUInt32>(i), &current));
        EXPECT_FLOAT_EQ(current, e.def);  // a new instance starts at the defaults
        if (e.type == ffgl::FF_TYPE_STANDARD) {
            EXPECT_FLOAT_EQ(p.min, e.min);
            EXPECT_FLOAT_EQ(p.max, e.max);
            EXPECT_EQ(host->NumParameterElements(static_cast<FFUInt32>(i)), 0);
        } else {
            EXPECT_EQ(p.elementNames, e.options);
            ASSERT_EQ(p.elementValues.size(), e.options.size());
            // Each element's value is its own position in the list, so choosing "75%" for
            // Render_Scale means writing 2.
            for (std::size_t k = 0; k < e.options.size(); ++k) EXPECT_EQ(p.elementValues[k], static_cast<float>(k));
        }
    }
}

TEST_F(PluginTest, HostWritesFollowTheParameterKind) {
    FFInstanceID id = Instantiate(64, 36);
    ASSERT_NE(id, nullptr);
    const FFUInt32 renderScale = 20, direction = 0;
    // Render_Scale has options 0 to 3. A write whose whole part names one of them is kept with its
    // fraction, so 2.6 stays 2.6; 7 and -1 name none and are stored as 0.
    struct {
        float written, stored;
    } options[] = {{2.6f, 2.6f}, {7.0f, 0.0f}, {-1.0f, 0.0f}, {3.0f, 3.0f}};
    for (const auto& c : options) {
        ASSERT_TRUE(host->SetParameter(id, renderScale, c.written));
        // -5 is not among the expected results, so a getter that leaves v untouched is caught.
        float v = -5;
        ASSERT_TRUE(host->GetParameter(id, renderScale, &v));
        EXPECT_EQ(v, c.stored) << c.written;
    }
    ASSERT_TRUE(host->SetParameter(id, direction, 270.0f));  // own units, never rescaled
    float v = 0;
    ASSERT_TRUE(host->GetParameter(id, direction, &v));
    EXPECT_EQ(v, 270.0f);
    std::string display;
    ASSERT_TRUE(host->ParameterDisplay(id, direction, &display));
    // The display text is plain decimal notation with six places and no unit.
    EXPECT_EQ(display, "270.000000");

    // Out of range: refused, nothing changes.
    EXPECT_FALSE(host->SetParameter(id, 21, 0.5f));
    // The last valid index is 20. 21 tests the edge, and the largest 32-bit value catches an index
    // check that adds to the index or treats it as signed.
    EXPECT_FALSE(host->SetParameter(id, 0xFFFFFFFFu, 0.5f));
    EXPECT_FALSE(host->GetParameter(id, 21, &v));
}

namespace {
// Copies the bit pattern instead of converting the number: a cast of 0xFFFFFFFF would give about
// 4.29e9, not a NaN. memcpy does this without breaking the aliasing rules.
float FromBits(FFUInt32 bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
}  // namespace

TEST_F(PluginTest, NonFiniteWritesAreRefusedAndChangeNothing) {
    FFInstanceID id = Instantiate(64, 36);
    ASSERT_NE(id, nullptr);
    // The failure pattern itself is a NaN a host might send; the others are the usual suspects.
    const float bad[] = {std::nanf(""), -std::nanf(""), FromBits(0xFFFFFFFFu), FromBits(0x7F800001u),
                         HUGE_VALF, -HUGE_VALF};
    const auto& table = Table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto index = static_cast<FFUInt32>(i);
        // A value other than the default, so "unchanged" cannot pass by accident.
        const float before = table[i].options.empty() ? table[i].min + 0.25f * (table[i].max - table[i].min) : 1.0f;
        ASSERT_TRUE(host->SetParameter(id, index, before)) << table[i].name;
        for (float v : bad) {
            EXPECT_FALSE(host->SetParameter(id, index, v)) << table[i].name << " " << v;
            // The raw call exposes the whole result word. Float and status share it, so a stored
            // NaN with the failure pattern could not be told from a failed call; the word is
            // checked against FF_FAIL before it is read as a float.
            FFMixed r = host->Call(ffgl::FF_GET_PARAMETER, index, id);
            EXPECT_NE(r.UIntValue, ffgl::FF_FAIL);
            // Exact equality is intended: the value has to come back bit for bit as it was
            // accepted, after each refused write.
            EXPECT_EQ(fxhost::FloatFromMixed(r), before) << table[i].name << " " << v;
        }
    }
}

// The stated range is not a clamp for sliders: any finite value is stored as sent, even far
// outside it. Options are judged by their whole part instead. Material has elements 0 to 11, so
// 11.99 has whole part 11 and is kept, while 12 and 1e30 name nothing and become 0. The tiny
// negative value truncates to 0, so it is kept too, unlike the -1 in the test above.
TEST_F(PluginTest, FiniteValuesOutsideTheRangeAreKeptAsSent) {
    FFInstanceID id = Instantiate(64, 36);
    ASSERT_NE(id, nullptr);
    const FFUInt32 inertia = 16, direction = 0, material = 14;
    struct {
        FFUInt32 index;
        float written, stored;
    } cases[] = {
        {inertia, 1e30f, 1e30f},        {inertia, -1e30f, -1e30f},  {inertia, 1e-40f, 1e-40f},  // denormal
        {direction, 720.0f, 720.0f},    {direction, -3.4e38f, -3.4e38f},
        {material, 1e30f, 0.0f},        {material, -1e-40f, -1e-40f},  // whole part 0 names "None"
        {material, 11.99f, 11.99f},     {material, 12.0f, 0.0f},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(host->SetParameter(id, c.index, c.written)) << c.index << " " << c.written;
        float v = -5;
        ASSERT_TRUE(host->GetParameter(id, c.index, &v));
        EXPECT_EQ(v, c.stored) << c.index << " " << c.written;
    }
}
