// The debris materials and the per-frame arithmetic of the debris stage that needs no GL: the
// preset table, the choice of a preset from the Material option, and the stage's clock and seed.
#pragma once

#include <array>
#include <cstdint>

namespace zirod {

// One material: how its pieces move (state pass) and how they look (draw pass).
struct DebrisPreset {
    const char* name;  // the Material option label
    float mG;          // gravity, UV/s^2; 0 <= mG < 0.5 nearly weightless, negative rises
    float mTau;        // drag time constant, s
    float mInherit;    // share of the body velocity a piece takes along
    float mPop;        // fling off the outline
    float mSpin;       // spin rate
    float mFlutA;      // flutter amplitude
    float mFlutW;      // flutter rate
    float mStretch;    // stretch along the travel
    float mExpand;     // growth over the life
    float mTwinkle;    // twinkle depth
    float mAdditive;   // share drawn as glow
    float mLife;       // life, s
    float mSizeMin;    // radius range, frame heights
    float mSizeMax;
    float mSpawn;      // spawn-rate factor
    float mDrip;       // drops may drip from the lower outline of a slow body
    float mQuant;      // snap to a grid of the piece's own size
    float mTurb;       // turbulence
    std::int32_t mShape;  // 0 shard, 1 polygon, 2 leaf, 3 drop, 4 gas, 5 star, 6 spark, 7 dust, 8 pixel
    float mSizeBy;     // a violent move: positive bigger chunks, negative smaller drops
    float mRest;       // restitution
    float mFric;       // friction
    float mCollide;    // collision strength
};

constexpr int kDebrisPresetCount = 10;
extern const std::array<DebrisPreset, kDebrisPresetCount> kDebrisPresets;

// Material option values: 0 "None", 1 "Auto", 2.. the presets in table order.
// Nearest integer of the Material value, halves away from zero.
int MaterialChoice(float material);
// The preset a Material value selects: "Auto" takes autoMaterialPreset, n >= 2 takes n - 2, and the
// result is limited to 0..9. Only meaningful when MaterialChoice(material) != 0.
int SelectDebrisPreset(float material, int autoMaterialPreset);
// Whether a frame wants the layer: a material is chosen and the amount is above 0.001.
bool DebrisWanted(float material, float amount);

// The stage's own clock and random seed, advanced once per active frame.
struct DebrisClock {
    std::int64_t counter = 0;  // active frames so far
    float seconds = 0.0f;      // modulo 4096
    float seed = 1.0f;         // for the current frame

    void Advance(float stepDt);
};

}  // namespace zirod
