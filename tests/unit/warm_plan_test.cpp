// The warm-up plan's runner: which steps a frame runs, and when the plan is over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/WarmPlan.h"

namespace zirod {
namespace {

// Three warm steps: "slow" waits for its program for `waitFrames` calls, then works; "a" and "b"
// work at once. `ran` records every call in order.
struct Fixture {
    int waitFrames = 2;
    std::vector<std::string> ran;
    WarmPlan plan;

    Fixture() {
        auto step = [this](const char* name, bool waits) {
            return WarmStep{name, false, [this, name, waits]() {
                                ran.push_back(name);
                                if (waits && waitFrames-- > 0) return WarmResult::Waiting;
                                return WarmResult::Worked;
                            }};
        };
        plan.Add({step("slow", true), step("a", false), step("b", false)});
    }
    // The name of each frame's step until the plan is done (at most 10 frames).
    std::vector<std::string> Frames() {
        std::vector<std::string> frames;
        for (int i = 0; i < 10 && !plan.Done(); ++i) {
            const WarmStep* s = plan.RunNext();
            frames.push_back(s ? s->name : "-");
        }
        return frames;
    }
};

TEST(WarmPlan, AWaitingStepHoldsTheInFramePlanUpButIsPutAsideWithACompileThread) {
    Fixture inFrame;
    EXPECT_EQ(inFrame.Frames(), (std::vector<std::string>{"slow", "slow", "slow", "a", "b"}));

    Fixture threaded;
    threaded.plan.HandOverWaiting(true);
    // The waiting step is tried again at the start of each frame while the others go on, and the
    // plan is over only once it has worked too.
    EXPECT_EQ(threaded.Frames(), (std::vector<std::string>{"a", "b", "slow"}));
    EXPECT_EQ(threaded.ran, (std::vector<std::string>{"slow", "a", "slow", "b", "slow"}));
    EXPECT_TRUE(threaded.plan.Done());

    // After a restart every step runs again, the put-aside list included.
    threaded.waitFrames = 2;
    threaded.plan.Restart();
    EXPECT_EQ(threaded.Frames(), (std::vector<std::string>{"a", "b", "slow"}));
}

}  // namespace
}  // namespace zirod
