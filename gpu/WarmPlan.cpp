#include "gpu/WarmPlan.h"

#include <utility>

#include "ffgl/FFGLShader.h"

namespace zirod {

void WarmPlan::Add(std::vector<WarmStep> steps) {
    for (WarmStep& s : steps) steps_.push_back(std::move(s));
    order_.clear();
    for (int creating = 1; creating >= 0; --creating)
        for (std::size_t i = 0; i < steps_.size(); ++i)
            if (steps_[i].creates == (creating == 1)) order_.push_back(i);
}

const WarmStep* WarmPlan::RunNext() {
    while (next_ < order_.size()) {
        const WarmStep& step = steps_[order_[next_]];
        const std::size_t deferred = ffglex::DeferredWarmDraws();
        WarmResult r = step.run ? step.run() : WarmResult::Skipped;
        // A warm draw handed to the compile thread: the step is made again once the thread has
        // drawn it, so that its draws here cost no more than a plain draw.
        if (ffglex::DeferredWarmDraws() != deferred) r = WarmResult::Waiting;
        if (r == WarmResult::Waiting) return &step;
        ++next_;
        if (r == WarmResult::Worked) return &step;
    }
    return nullptr;
}

void WarmPlan::RunStarts() {
    for (const WarmStep& step : steps_)
        if (step.starts && step.run) step.run();
}

void WarmPlan::Clear() {
    steps_.clear();
    order_.clear();
    next_ = 0;
}

}  // namespace zirod
