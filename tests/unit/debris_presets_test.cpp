// The material table as users read it (one row per value, one column per material), the choice
// of a preset from the Material option, and the debris stage's counter, clock and seed.
#include <gtest/gtest.h>

#include <string>

#include "debris/DebrisPresets.h"

using zirod::DebrisPreset;
using zirod::kDebrisPresets;

// Names, shapes and value columns all share the preset index as their order, so a material that
// moves in the table has to move in all three. Values are compared exactly, so a retuned preset
// needs the same float literal here.
TEST(DebrisPresets, TableHasEveryValueOfEveryMaterial) {
    const char* names[10] = {"Fragment", "Solid",   "Leaf Paper", "Water",     "Viscous",
                             "Gas Fire", "Light",   "Sparks",     "Sand Dust", "Digital"};
    struct Row {
        const char* value;
        // A pointer to member lets one loop read a different field for each row, and the value's
        // name is kept beside it only for the failure message.
        float DebrisPreset::*field;
        float v[10];
    } rows[] = {
        {"mG", &DebrisPreset::mG, {0.03f, 4.9f, 4.9f, 4.9f, 4.9f, -0.9f, 0, 2.2f, 4.9f, 3}},
        {"mTau", &DebrisPreset::mTau, {0.3f, 2.5f, 0.09f, 1.5f, 0.9f, 0.45f, 0.35f, 0.7f, 0.22f, 0.6f}},
        {"mInherit", &DebrisPreset::mInherit, {2, 1.2f, 1.4f, 1.3f, 0.9f, 0.8f, 0.7f, 1.6f, 1.1f, 1}},
        {"mPop", &DebrisPreset::mPop, {0.13f, 0.35f, 0.2f, 0.45f, 0.15f, 0.1f, 0.08f, 0.3f, 0.15f, 0.12f}},
        {"mSpin", &DebrisPreset::mSpin, {3.5f, 6, 1.5f, 0, 0, 0.8f, 0, 0, 0, 0}},
        {"mFlutA", &DebrisPreset::mFlutA, {0, 0, 0.28f, 0, 0, 0, 0, 0, 0, 0}},
        {"mFlutW", &DebrisPreset::mFlutW, {0, 0, 5, 0, 0, 0, 0, 0, 0, 0}},
        {"mStretch", &DebrisPreset::mStretch, {0, 0, 0, 0.12f, 0.25f, 0, 0, 0.35f, 0.05f, 0}},
        {"mExpand", &DebrisPreset::mExpand, {0, 0, 0, 0, 0, 2.2f, 0, 0, 0, 0}},
        {"mTwinkle", &DebrisPreset::mTwinkle, {0, 0, 0, 0, 0, 0, 1, 0.3f, 0, 0}},
        {"mAdditive", &DebrisPreset::mAdditive, {0, 0, 0, 0, 0, 0.5f, 1, 1, 0, 0}},
        {"mLife", &DebrisPreset::mLife, {1.8f, 2.2f, 3, 1.4f, 1.6f, 2, 1, 0.9f, 1.6f, 1.2f}},
        {"mSizeMin", &DebrisPreset::mSizeMin, {0.012f, 0.012f, 0.016f, 0.004f, 0.008f, 0.02f, 0.006f, 0.004f, 0.003f, 0.008f}},
        {"mSizeMax", &DebrisPreset::mSizeMax, {0.034f, 0.03f, 0.032f, 0.012f, 0.022f, 0.045f, 0.016f, 0.01f, 0.007f, 0.02f}},
        {"mSpawn", &DebrisPreset::mSpawn, {1, 1, 1, 2.2f, 1, 1.2f, 1.6f, 2, 3, 1.2f}},
        {"mDrip", &DebrisPreset::mDrip, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0}},
        {"mQuant", &DebrisPreset::mQuant, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"mTurb", &DebrisPreset::mTurb, {0, 0, 0, 0, 0, 0.25f, 0.05f, 0, 0.02f, 0}},
        {"mSizeBy", &DebrisPreset::mSizeBy, {0.3f, 1, 0.5f, -1, -0.5f, 1, 0, -0.3f, 0, 0.5f}},
        {"mRest", &DebrisPreset::mRest, {0.25f, 0.45f, 0.1f, 0.05f, 0, 0, 0, 0.5f, 0.2f, 0.3f}},
        {"mFric", &DebrisPreset::mFric, {0.4f, 0.3f, 0.6f, 0.25f, 0.9f, 0.05f, 0, 0.2f, 0.5f, 0.3f}},
        {"mCollide", &DebrisPreset::mCollide, {1, 1, 1, 1, 1, 1, 0, 1, 1, 1}},
    };
    // Shape numbers are not preset indices: Water and Viscous both use 3, so from Viscous on each
    // number is one less than the index.
    const int shapes[10] = {0, 1, 2, 3, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 10; ++i) {
        const DebrisPreset& p = kDebrisPresets[static_cast<size_t>(i)];
        EXPECT_EQ(std::string(p.name), names[i]);
        EXPECT_EQ(p.mShape, shapes[i]) << names[i];
        for (const Row& r : rows) EXPECT_EQ(p.*(r.field), r.v[i]) << r.value << " of " << names[i];
    }
}

// The option is rounded first. A result of 1 hands the choice to autoPreset, and other results
// have 2 subtracted before the limit to 0..9. So 5.0 gives 3, 11.6 becomes 12, then 10, then 9,
// and -1.0 gives 0 without consulting autoPreset.
TEST(DebrisPresets, MaterialValuesSelectPresets) {
    struct Case {
        float material;
        int autoPreset;
        int preset;
    } cases[] = {
        {1.0f, 9, 9},  {1.0f, 3, 3},   {1.4f, 9, 9},  // "Auto"
        {1.5f, 9, 0},  {2.0f, 9, 0},   {5.0f, 0, 3},  // halves round away from zero
        {11.0f, 0, 9}, {11.6f, 0, 9},  {-1.0f, 4, 0},  // limited to 0..9
    };
    for (const Case& c : cases)
        EXPECT_EQ(zirod::SelectDebrisPreset(c.material, c.autoPreset), c.preset) << c.material << " auto " << c.autoPreset;

    // Both conditions must hold: a material of at least 0.5 and an amount strictly above 0.001.
    // The 0.001f row also fixes the precision, because that float is slightly larger than the
    // double 0.001 and a comparison in double would switch debris on.
    struct Wanted {
        float material, amount;
        bool on;
    } wanted[] = {
        {0.0f, 1.0f, false}, {0.49f, 1.0f, false}, {0.5f, 1.0f, true},
        {2.0f, 0.001f, false}, {2.0f, 0.0011f, true}, {11.0f, 1.0f, true},
    };
    for (const Wanted& w : wanted)
        EXPECT_EQ(zirod::DebrisWanted(w.material, w.amount), w.on) << w.material << " / " << w.amount;
}

TEST(DebrisPresets, ClockCountsFramesWrapsAt4096AndSeedsEachFrame) {
    zirod::DebrisClock clock;
    clock.Advance(0.25f);
    EXPECT_EQ(clock.counter, 1);
    EXPECT_FLOAT_EQ(clock.seconds, 0.25f);
    EXPECT_FLOAT_EQ(clock.seed, 1.61803f);
    // The fields are set directly to reach both wrap points in one step: 4095.9 + 0.2 passes 4096
    // and leaves 0.1. Floats this large are spaced about 0.00024 apart, hence the wider tolerance.
    clock.seconds = 4095.9f;
    clock.counter = 9972;
    clock.Advance(0.2f);
    EXPECT_NEAR(clock.seconds, 0.1f, 1e-3f);
    // The counter itself keeps growing past 9973; only the value used for the seed wraps.
    EXPECT_EQ(clock.counter, 9973);
    EXPECT_FLOAT_EQ(clock.seed, 1.0f);  // the counter is taken modulo 9973
    // The counter is now 9974, which leaves remainder 1, so the seed repeats that of the very
    // first frame.
    clock.Advance(0.2f);
    EXPECT_FLOAT_EQ(clock.seed, 1.61803f);
}
