// The warm-up as a plan: every room that owns programs or targets (the fields, the debris layer,
// the blit, the main programs, the tiles) names the steps it needs done ahead of the frame that
// would otherwise pay for them: start compiling a program, create a target, make a program's
// first draw in the state its real draw will have (a warm draw, gpu/Pass.h). One runner executes
// them, one a frame: every step that creates an object first, then the warm draws, each group in
// the order the rooms added them. Adding a program adds a step where the program lives.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zirod {

// What a step did this frame.
enum class WarmResult {
    Skipped,  // nothing to do (already done, or not possible now): costs no frame
    Worked,   // the frame's step
    Waiting,  // the driver is still compiling what the step needs: the step runs again next frame
};

struct WarmStep {
    std::string name;  // for the log
    bool creates = false;
    std::function<WarmResult()> run;
    // It only starts programs: with a compile thread that costs the frame nothing (RunStarts).
    bool starts = false;
};

class WarmPlan {
public:
    void Add(std::vector<WarmStep> steps);
    // Runs steps from where the last call stopped until one works or waits; returns that step, or
    // null when the plan has run out (then it stays done until Restart). A step that handed warm
    // draws to a compile thread does not end the frame: it runs again in later frames until its
    // draws are made here, while the plan goes on.
    const WarmStep* RunNext();
    // Every step that only starts programs, at once, leaving the plan where it is (they skip
    // when it reaches them): for the first frame, with a compile thread to do the work.
    void RunStarts();
    // Every step again, from the first (done ones skip at no cost): after the host's size changed.
    void Restart() {
        next_ = 0;
        handedOver_.clear();
    }
    bool Done() const { return next_ >= order_.size() && handedOver_.empty(); }
    std::size_t Size() const { return steps_.size(); }
    void Clear();

private:
    std::vector<WarmStep> steps_;
    std::vector<std::size_t> order_;  // creating steps first, each group in the order added
    std::size_t next_ = 0;
    // Steps whose warm draws a compile thread is making first (ffglex::DeferredWarmDraws): each
    // runs again every frame until it is made here; at most kStepsAhead at a time.
    static constexpr std::size_t kStepsAhead = 8;
    std::vector<std::size_t> handedOver_;
};

}  // namespace zirod
