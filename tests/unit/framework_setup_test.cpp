// What SetupEffect appends and configures for effects of different shapes. Construction makes no
// GL call, so these run without a context.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/FXBase.h"

namespace {

// A configurable effect: its own parameters, then SetupEffect, like any concrete effect.
class TestEffect : public zirod::FXBase {
public:
    // The effect's own parameters must be added before SetupEffect, which looks at them to decide
    // whether to append the motion group. This order also gives them the lowest indices.
    TestEffect(const std::vector<std::string>& ownParams, const std::string& source, bool wants3D,
               int autoPreset, int maskMode) {
        for (const auto& n : ownParams) AddParam(ffglqs::ParamRange::Create(n, 0.5f, {0.0f, 1.0f}));
        SetupEffect(source, wants3D, autoPreset, maskMode);
    }
    // Names come back in index order, so the tests can check positions as well as presence.
    std::vector<std::string> Names() const {
        std::vector<std::string> v;
        for (unsigned i = 0; i < GetNumParams(); ++i) v.push_back(GetParam(i)->GetName());
        return v;
    }
    // The name has to exist, because GetParam returns null for an unknown one and the result is
    // dereferenced here.
    float Default(const std::string& name) const { return GetParam(name)->GetDefault(); }
};

// This text contains neither "bodyVel" nor "inertia", which the generic inertia test relies on
// when it appends such words.
const char* kSource = "void main() { fragColor = vec4(0.0); }\n";

}  // namespace

TEST(SetupEffect, EffectWithoutParametersGetsTheMotionParametersFirst) {
    TestEffect e({}, kSource, false, 0, 0);
    std::vector<std::string> expected = {"Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay", "Debris",
                                         "Collide",     "Ground", "Material",    "Edge_Smooth",  "Inertia",
                                         "Scope",       "Mask_Source", "Luma_Key", "Render_Scale"};
    EXPECT_EQ(e.Names(), expected);
    EXPECT_TRUE(e.motionReveal);
    EXPECT_TRUE(e.usesMotionField);
}

// Owning Motion_Decay does not stop the group of four from being appended at indices 1 to 4, so
// the name appears twice. Studio_3D follows at 5 because wants3D is true.
TEST(SetupEffect, OnlyMotionSensSuppressesTheMotionParameters) {
    TestEffect e({"Motion_Decay"}, kSource, true, 0, 0);
    auto names = e.Names();
    ASSERT_GE(names.size(), 6u);
    EXPECT_EQ(names[0], "Motion_Decay");
    EXPECT_EQ(names[4], "Motion_Decay");  // declared twice; look-ups find the first
    EXPECT_EQ(names[5], "Studio_3D");
    // Only the effect's own entry at index 0 is written, so reading 0.25 back by name shows which
    // duplicate the look-up found.
    e.SetFloatParameter(0, 0.25f);
    float v = 0;
    ASSERT_TRUE(e.ReadParam("Motion_Decay", &v));
    EXPECT_FLOAT_EQ(v, 0.25f);

    // With Motion_Sens present all four motion parameters are left out, so Debris comes directly
    // after the effect's own parameter.
    TestEffect withSens({"Motion_Sens"}, kSource, false, 0, 0);
    EXPECT_FALSE(withSens.motionReveal);
    EXPECT_EQ(withSens.Names()[1], "Debris");
}

TEST(SetupEffect, AutoMaterialPresetIsClamped) {
    EXPECT_EQ(TestEffect({}, kSource, false, 12, 0).autoMaterialPreset, 9);
    EXPECT_EQ(TestEffect({}, kSource, false, -3, 0).autoMaterialPreset, 0);
    EXPECT_EQ(TestEffect({}, kSource, false, 4, 0).autoMaterialPreset, 4);
}

TEST(SetupEffect, MaskDefaultModeChoosesScopeAndSourceDefaults) {
    struct {
        int mode;
        float scope, source;
    } cases[] = {{0, 1, 0}, {1, 1, 1}, {2, 0, 0}};
    // These defaults lead back to the same mode through MaskModeValue: Scope 0 gives 2, and with
    // Scope 1 the Mask_Source value gives 0 or 1.
    for (const auto& c : cases) {
        TestEffect e({}, kSource, false, 0, c.mode);
        EXPECT_EQ(e.Default("Scope"), c.scope) << c.mode;
        EXPECT_EQ(e.Default("Mask_Source"), c.source) << c.mode;
    }
}

// The check is a case-sensitive substring search over the raw source. A comment naming bodyVel
// counts, as does the longer identifier inertiaX, while a capitalised "Inertia" does not.
TEST(SetupEffect, GenericInertiaOnlyWhenTheSourceNeverMentionsIt) {
    EXPECT_TRUE(TestEffect({}, kSource, false, 0, 0).genericInertia);
    EXPECT_FALSE(TestEffect({}, std::string(kSource) + "// uses bodyVel\n", false, 0, 0).genericInertia);
    EXPECT_FALSE(TestEffect({}, std::string(kSource) + "float inertiaX;\n", false, 0, 0).genericInertia);
    EXPECT_TRUE(TestEffect({}, std::string(kSource) + "// Inertia\n", false, 0, 0).genericInertia);
}

TEST(SetupEffect, DisplayNamesReplaceUnderscoresButNamesStayKeys) {
    TestEffect e({}, kSource, true, 0, 0);
    EXPECT_EQ(e.GetParam("Motion_Decay")->GetDisplayName(), "Motion Decay");
    EXPECT_EQ(e.GetParam("Render_Scale")->GetDisplayName(), "Render Scale");
    EXPECT_EQ(e.GetParam("Motion Decay"), nullptr);
    // The effect source declares no uniforms, so this declaration must have been added to the
    // generated fragment text, under the underscored name.
    EXPECT_NE(e.GetFragmentText().find("uniform float Motion_Decay;"), std::string::npos);
}

TEST(SetupEffect, OptionWritesKeepValidWholePartsElseFirstOption) {
    TestEffect e({}, kSource, false, 0, 0);
    // Render_Scale is the last parameter appended, so its index follows from the count.
    unsigned rs = e.GetNumParams() - 1;  // Render_Scale, four options
    struct {
        float written, stored;
    } cases[] = {{2.6f, 2.6f}, {3.0f, 3.0f}, {3.99f, 3.99f}, {7.0f, 0.0f}, {4.0f, 0.0f}, {-1.0f, 0.0f},
                 {-0.5f, -0.5f} /* truncates to 0 */};
    // The range check uses the truncated value, but the value is stored with its fraction: 3.99
    // truncates to option 3 and stays 3.99, while 4.0 is outside 0..3 and becomes 0.
    for (const auto& c : cases) {
        ASSERT_EQ(e.SetFloatParameter(rs, c.written), ffgl::FF_SUCCESS);
        EXPECT_EQ(e.GetFloatParameter(rs), c.stored) << c.written;
    }
    // Not a number at all: refused, like for every kind, and the option stays where it was.
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        EXPECT_EQ(e.SetFloatParameter(rs, bad), ffgl::FF_FAIL);
        // The expected -0.5 is left over from the last row of the cases above, so that row must
        // stay last.
        EXPECT_EQ(e.GetFloatParameter(rs), -0.5f);
    }
    EXPECT_EQ(e.SetFloatParameter(e.GetNumParams(), 0.5f), ffgl::FF_FAIL);
    EXPECT_EQ(e.SetTextParameter(0, "x"), ffgl::FF_FAIL);
    // Range parameters store what is sent, even outside their range.
    const unsigned motion = 1;
    // The fixed index 1 holds only while Motion is second in the list, so this stops the test if
    // the order changes.
    ASSERT_EQ(e.GetParam(motion)->GetName(), "Motion");
    ASSERT_EQ(e.SetFloatParameter(motion, 5.0f), ffgl::FF_SUCCESS);
    EXPECT_EQ(e.GetFloatParameter(motion), 5.0f);
}
