// The warm-up as a plan: every room that owns programs or targets (the fields, the debris layer,
// the blit, the main programs, the tiles) names the steps it needs done ahead of the frame that
// would otherwise pay for them: start compiling a program, create a target, make a program's
// first draw in the state its real draw will have (a warm draw, gpu/Pass.h). One runner executes
// them, one a frame (more where a compile thread made their draws first): every step that creates
// an object first, then the warm draws, each group in the order the rooms added them. Adding a program adds a step where the program lives.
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
    // Runs steps from where the last call stopped until one works or waits; returns the last
    // that worked, or null when none did (the plan has run out when Done). A step that handed
    // warm draws to a compile thread does not end the frame: it runs again in later frames until
    // its draws are made here, while the plan goes on; several of those end in one frame while
    // what they cost here stays small.
    const WarmStep* RunNext();
    // Every step that only starts programs, at once, leaving the plan where it is (they skip
    // when it reaches them): for the first frame, with a compile thread to do the work.
    void RunStarts();
    // Every step again, from the first (done ones skip at no cost): after the host's size changed.
    void Restart() {
        next_ = 0;
        handedOver_.clear();
    }
    // With a compile thread, a step waiting for its program is put aside like one that handed
    // its draws over, and the plan goes on; without one it holds the plan up (the default).
    void HandOverWaiting(bool on) { handsOver_ = on; }
    bool Done() const { return next_ >= order_.size() && handedOver_.empty(); }
    std::size_t Size() const { return steps_.size(); }
    void Clear();

private:
    std::vector<WarmStep> steps_;
    std::vector<std::size_t> order_;  // creating steps first, each group in the order added
    std::size_t next_ = 0;
    // Steps whose warm draws a compile thread is making first (ffglex::DeferredWarmDraws), or
    // whose programs it is still compiling: each runs again every frame until it is made here.
    bool handsOver_ = false;
    std::vector<std::size_t> handedOver_;
};

}  // namespace zirod
