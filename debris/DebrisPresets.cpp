#include "debris/DebrisPresets.h"

#include <algorithm>
#include <cmath>

namespace zirod {

// clang-format off
const std::array<DebrisPreset, kDebrisPresetCount> kDebrisPresets = {{
    //  name          mG    mTau  mInh  mPop  mSpin flA   flW  strch expnd twnk  add   life  szMin  szMax  spawn drip quant turb shape sizeBy rest  fric  coll
    {"Fragment",    0.03f, 0.3f,  2.0f, 0.13f, 3.5f, 0.0f, 0.0f, 0.0f,  0.0f, 0.0f, 0.0f, 1.8f, 0.012f, 0.034f, 1.0f, 0.0f, 0.0f, 0.0f,  0,  0.3f, 0.25f, 0.4f,  1.0f},
    {"Solid",       4.9f,  2.5f,  1.2f, 0.35f, 6.0f, 0.0f, 0.0f, 0.0f,  0.0f, 0.0f, 0.0f, 2.2f, 0.012f, 0.03f,  1.0f, 0.0f, 0.0f, 0.0f,  1,  1.0f, 0.45f, 0.3f,  1.0f},
    {"Leaf Paper",  4.9f,  0.09f, 1.4f, 0.2f,  1.5f, 0.28f,5.0f, 0.0f,  0.0f, 0.0f, 0.0f, 3.0f, 0.016f, 0.032f, 1.0f, 0.0f, 0.0f, 0.0f,  2,  0.5f, 0.1f,  0.6f,  1.0f},
    {"Water",       4.9f,  1.5f,  1.3f, 0.45f, 0.0f, 0.0f, 0.0f, 0.12f, 0.0f, 0.0f, 0.0f, 1.4f, 0.004f, 0.012f, 2.2f, 1.0f, 0.0f, 0.0f,  3, -1.0f, 0.05f, 0.25f, 1.0f},
    {"Viscous",     4.9f,  0.9f,  0.9f, 0.15f, 0.0f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 1.6f, 0.008f, 0.022f, 1.0f, 1.0f, 0.0f, 0.0f,  3, -0.5f, 0.0f,  0.9f,  1.0f},
    {"Gas Fire",   -0.9f,  0.45f, 0.8f, 0.1f,  0.8f, 0.0f, 0.0f, 0.0f,  2.2f, 0.0f, 0.5f, 2.0f, 0.02f,  0.045f, 1.2f, 0.0f, 0.0f, 0.25f, 4,  1.0f, 0.0f,  0.05f, 1.0f},
    {"Light",       0.0f,  0.35f, 0.7f, 0.08f, 0.0f, 0.0f, 0.0f, 0.0f,  0.0f, 1.0f, 1.0f, 1.0f, 0.006f, 0.016f, 1.6f, 0.0f, 0.0f, 0.05f, 5,  0.0f, 0.0f,  0.0f,  0.0f},
    {"Sparks",      2.2f,  0.7f,  1.6f, 0.3f,  0.0f, 0.0f, 0.0f, 0.35f, 0.0f, 0.3f, 1.0f, 0.9f, 0.004f, 0.01f,  2.0f, 0.0f, 0.0f, 0.0f,  6, -0.3f, 0.5f,  0.2f,  1.0f},
    {"Sand Dust",   4.9f,  0.22f, 1.1f, 0.15f, 0.0f, 0.0f, 0.0f, 0.05f, 0.0f, 0.0f, 0.0f, 1.6f, 0.003f, 0.007f, 3.0f, 0.0f, 0.0f, 0.02f, 7,  0.0f, 0.2f,  0.5f,  1.0f},
    {"Digital",     3.0f,  0.6f,  1.0f, 0.12f, 0.0f, 0.0f, 0.0f, 0.0f,  0.0f, 0.0f, 0.0f, 1.2f, 0.008f, 0.02f,  1.2f, 0.0f, 1.0f, 0.0f,  8,  0.5f, 0.3f,  0.3f,  1.0f},
}};
// clang-format on

int MaterialChoice(float material) {
    // Non-finite values never reach here from the host (option values are checked on the way in);
    // they mean "None" all the same.
    if (!std::isfinite(material)) return 0;
    const float r = std::round(material);  // halves away from zero
    return static_cast<int>(std::max(-1000.0f, std::min(1000.0f, r)));
}

int SelectDebrisPreset(float material, int autoMaterialPreset) {
    const int n = MaterialChoice(material);
    const int index = n == 1 ? autoMaterialPreset : n - 2;
    return std::max(0, std::min(kDebrisPresetCount - 1, index));
}

bool DebrisWanted(float material, float amount) { return MaterialChoice(material) != 0 && amount > 0.001f; }

void DebrisClock::Advance(float stepDt) {
    ++counter;
    seconds = std::fmod(seconds + stepDt, 4096.0f);
    seed = static_cast<float>(counter % 9973) * 0.61803f + 1.0f;
}

}  // namespace zirod
