#include "gpu/WarmPlan.h"

#include <cstddef>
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
    // Steps whose warm draws the compile thread makes first run again each frame until they have
    // made them here too, which then costs no more than plain draws.
    for (std::size_t i = 0; i < handedOver_.size();) {
        const WarmStep& step = steps_[handedOver_[i]];
        const std::size_t deferred = ffglex::DeferredWarmDraws();
        const WarmResult r = step.run ? step.run() : WarmResult::Skipped;
        if (ffglex::DeferredWarmDraws() != deferred || r == WarmResult::Waiting) {
            ++i;
            continue;
        }
        handedOver_.erase(handedOver_.begin() + static_cast<std::ptrdiff_t>(i));
        // One made here is the frame's step: where the driver cannot reuse the thread's code (its
        // shader cache off) it costs what a warm draw costs without the thread.
        if (r == WarmResult::Worked) return &step;
    }
    while (next_ < order_.size()) {
        const WarmStep& step = steps_[order_[next_]];
        const std::size_t deferred = ffglex::DeferredWarmDraws();
        const WarmResult r = step.run ? step.run() : WarmResult::Skipped;
        if (ffglex::DeferredWarmDraws() != deferred) {
            // The plan goes on while the thread draws, a few steps ahead, so that it always has
            // the next draw at hand.
            handedOver_.push_back(order_[next_]);
            ++next_;
            if (handedOver_.size() >= kStepsAhead) return &step;
            continue;
        }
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
    handedOver_.clear();
    next_ = 0;
}

}  // namespace zirod
