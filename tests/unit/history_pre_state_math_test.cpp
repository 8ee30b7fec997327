// The size and time arithmetic of the echo history and the pre and state passes.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/passes/EchoHistory.h"
#include "framework/passes/PreStatePasses.h"

namespace {
// Shared by the history and state size tests, which both scale a width and height and expect whole
// pixels.
struct SizeRow {
    const char* what;
    int w, h;
    float scale;
    int expectW, expectH;
};
}  // namespace

// The cap limits the pixel count to 1920 x 1080 = 2073600, not each side. For 5000x1000 the factor
// is sqrt(2073600 / 5000000), about 0.644, giving 3219.9 x 643.99, which is cut down to 3219x643.
// Below the cap sizes are rounded instead: 17.5 becomes 18 and 10.5 becomes 11.
TEST(HistoryMath, SizeScalesFloorsAtEightAndCapsAtFullHd) {
    const SizeRow rows[] = {
        {"3840x2160 at 0.5: exactly the cap", 3840, 2160, 0.5f, 1920, 1080},
        {"3840x2160 at 1.0: reduced to the cap", 3840, 2160, 1.0f, 1920, 1080},
        {"10x10: each side at least 8", 10, 10, 0.5f, 8, 8},
        {"1920x1080 default", 1920, 1080, 0.5f, 960, 540},
        {"halves round away from zero", 5, 3, 0.5f * 7.0f, 18, 11},
        {"odd aspect above the cap", 5000, 1000, 1.0f, 3219, 643},
    };
    for (const SizeRow& r : rows) {
        int w = 0, h = 0;
        zirod::HistorySize(r.w, r.h, r.scale, &w, &h);
        EXPECT_EQ(w, r.expectW) << r.what;
        EXPECT_EQ(h, r.expectH) << r.what;
    }
}

TEST(HistoryMath, SlotOfTheIthNewestFrame) {
    // Count 3 with the next write at 0: slot 2 is the newest, then 1, then 0, and 0 again.
    EXPECT_EQ(zirod::HistorySlot(0, 0, 3), 2);
    EXPECT_EQ(zirod::HistorySlot(0, 1, 3), 1);
    EXPECT_EQ(zirod::HistorySlot(0, 2, 3), 0);
    // An index past the oldest frame is held at the oldest. Plain wrapping would give slot 2 here,
    // which is the newest frame.
    EXPECT_EQ(zirod::HistorySlot(0, 3, 3), 0);
    EXPECT_EQ(zirod::HistorySlot(1, 0, 4), 0);
    // One before the write position is 0, and three further back is -3, which must wrap to 1. The
    // C++ remainder of a negative number is not positive, so it cannot be used as a slot directly.
    EXPECT_EQ(zirod::HistorySlot(1, 3, 4), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(zirod::HistorySlot(0, i, 1), 0);
}

// A reset happens with no earlier capture (negative last), time going back, a gap above 1.5 s or a
// rebuilt ring. It forces a capture whatever the interval, unless the size is invalid. Otherwise
// the elapsed time must reach the interval: 2.1 - 2.0 in double is just under 0.1f, which is
// slightly more than 0.1.
TEST(HistoryMath, CaptureDecision) {
    struct Row {
        const char* what;
        double last, now;
        bool rebuilt;
        float interval;
        bool sizeValid;
        bool reset, capture;
    } rows[] = {
        {"no capture yet", -1.0, 3.0, false, 0.1f, true, true, true},
        {"exactly 0.1 s is below 0.1f", 2.0, 2.1, false, 0.1f, true, false, false},
        {"0.2 s", 2.0, 2.2, false, 0.1f, true, false, true},
        {"paused", 2.0, 2.0, false, 0.1f, true, false, false},
        {"1.5 s is no jump", 1.0, 2.5, false, 0.1f, true, false, true},
        {"just above 1.5 s", 1.0, 2.5000001, false, 0.1f, true, true, true},
        {"backwards", 2.0, 1.99, false, 0.1f, true, true, true},
        {"rebuilt ring", 2.0, 2.01, true, 0.1f, true, true, true},
        {"no ring", -1.0, 3.0, true, 0.1f, false, true, false},
    };
    for (const Row& r : rows) {
        const zirod::HistoryDecision d = zirod::DecideCapture(r.last, r.now, r.rebuilt, r.interval, r.sizeValid);
        EXPECT_EQ(d.reset, r.reset) << r.what;
        EXPECT_EQ(d.capture, r.capture) << r.what;
    }
    // With the flag false the second argument is ignored and the fallback is used; with it true
    // the value is taken but raised to at least 0.02.
    EXPECT_EQ(zirod::HistoryInterval(false, 5.0f, 0.1f), 0.1f);
    EXPECT_EQ(zirod::HistoryInterval(true, 0.0f, 0.1f), 0.02f);
    EXPECT_EQ(zirod::HistoryInterval(true, 0.02f, 0.1f), 0.02f);
    EXPECT_EQ(zirod::HistoryInterval(true, 0.5f, 0.1f), 0.5f);
}

// A fixed size overrides everything else. Otherwise the height is the scaled one or 720 lines,
// whichever is larger, without exceeding the render size: 0.8 x 1080 = 864 beats 720. The pixel
// budget then shrinks both sides equally and cuts fractions: a budget of 4096 for 640x360 gives a
// factor of 0.1333, so 85.3 becomes 85 and the height 48.
TEST(PreStateMath, PreSize) {
    struct Row {
        const char* what;
        int rw, rh, h0;
        zirod::PreSettings s;
        int expectW, expectH;
    } rows[] = {
        {"1920x1080: 720 lines", 1920, 1080, 1080, {}, 1280, 720},
        {"1280x720: the render size", 1280, 720, 720, {}, 1280, 720},
        {"3840x2160: the pixel budget", 3840, 2160, 2160, {}, 1357, 763},
        {"fixed 64x36", 3840, 2160, 2160, {0.5f, 1036800.0, 64, 36}, 64, 36},
        {"small render size", 16, 16, 10, {}, 16, 16},
        {"budget below 4096 counts as 4096", 640, 360, 360, {0.5f, 10.0, 0, 0}, 85, 48},
        {"taller than 720 at a larger scale", 1920, 1080, 1080, {0.8f, 4.0e6, 0, 0}, 1536, 864},
    };
    for (const auto& r : rows) {
        int w = 0, h = 0;
        zirod::PreSize(r.rw, r.rh, r.h0, r.s, &w, &h);
        EXPECT_EQ(w, r.expectW) << r.what;
        EXPECT_EQ(h, r.expectH) << r.what;
    }
}

// The same pixel cap and minimum side of 8 apply as for the history, so 4x4 grows to 8x8.
TEST(PreStateMath, StateSize) {
    const SizeRow rows[] = {
        {"full viewport", 1920, 1080, 1.0f, 1920, 1080},
        {"4K capped", 3840, 2160, 1.0f, 1920, 1080},
        {"tiny", 4, 4, 1.0f, 8, 8},
        {"half", 640, 360, 0.5f, 320, 180},
    };
    for (const SizeRow& r : rows) {
        int w = 0, h = 0;
        zirod::StateSize(r.w, r.h, r.scale, &w, &h);
        EXPECT_EQ(w, r.expectW) << r.what;
        EXPECT_EQ(h, r.expectH) << r.what;
    }
}

// A reset always comes with a step of 1/60, however long the gap was. Without one the step is
// limited to 1/240..1/15, so a paused host still advances the state by 1/240.
TEST(PreStateMath, StateTimeStep) {
    const float sixtieth = static_cast<float>(1.0 / 60.0);
    struct Row {
        const char* what;
        double last, now;
        bool rebuiltOk;
        float dt;
        bool reset;
    } rows[] = {
        {"first frame", -1.0, 5.0, false, sixtieth, true},
        {"60 fps", 5.0, 5.0 + 1.0 / 60.0, false, static_cast<float>(5.0 + 1.0 / 60.0 - 5.0), false},
        {"300 fps", 5.0, 5.0 + 1.0 / 300.0, false, static_cast<float>(1.0 / 240.0), false},
        {"paused", 5.0, 5.0, false, static_cast<float>(1.0 / 240.0), false},
        {"0.5 s hitch", 5.0, 5.5, false, static_cast<float>(1.0 / 15.0), false},
        {"1 s is kept", 5.0, 6.0, false, static_cast<float>(1.0 / 15.0), false},
        {"2 s pause", 5.0, 7.0, false, sixtieth, true},
        {"backwards", 5.0, 4.9, false, sixtieth, true},
        {"new pair", 5.0, 5.01, true, sixtieth, true},
        {"host time not a number", 5.0, std::nan(""), false, sixtieth, true},
    };
    for (const auto& r : rows) {
        const zirod::StateStep s = zirod::StateTimeStep(r.last, r.now, r.rebuiltOk);
        EXPECT_EQ(s.dt, r.dt) << r.what;
        EXPECT_EQ(s.reset, r.reset) << r.what;
    }
}
