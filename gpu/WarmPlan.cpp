#include "gpu/WarmPlan.h"

#include <chrono>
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

namespace {
// What the warm steps may cost here in one frame before it ends with the step at hand: a few
// draws whose code the compile thread has made are cache hits, cheaper than this together; a
// draw that builds its code here (no thread, or the driver's shader cache off) costs far more,
// so no frame pays for more than one of those.
constexpr std::chrono::microseconds kCheapFrame{4000};
}  // namespace

const WarmStep* WarmPlan::RunNext() {
    const auto t0 = std::chrono::steady_clock::now();
    auto cheapSoFar = [t0]() { return std::chrono::steady_clock::now() - t0 < kCheapFrame; };
    const WarmStep* last = nullptr;
    // Steps whose warm draws the compile thread makes first, or whose programs it is still
    // compiling, run again each frame until they have made their draws here too, which then
    // costs no more than plain draws.
    for (std::size_t i = 0; i < handedOver_.size();) {
        const WarmStep& step = steps_[handedOver_[i]];
        const std::size_t deferred = ffglex::DeferredWarmDraws();
        const WarmResult r = step.run ? step.run() : WarmResult::Skipped;
        if (ffglex::DeferredWarmDraws() != deferred || r == WarmResult::Waiting) {
            ++i;
            continue;
        }
        handedOver_.erase(handedOver_.begin() + static_cast<std::ptrdiff_t>(i));
        if (r != WarmResult::Worked) continue;
        last = &step;
        if (!cheapSoFar()) return last;
    }
    while (next_ < order_.size()) {
        const WarmStep& step = steps_[order_[next_]];
        const std::size_t deferred = ffglex::DeferredWarmDraws();
        const WarmResult r = step.run ? step.run() : WarmResult::Skipped;
        // The thread gets every draw it can make as soon as the plan reaches it, so that it never
        // waits for the frames; the plan goes on meanwhile.
        if (ffglex::DeferredWarmDraws() != deferred || (r == WarmResult::Waiting && handsOver_)) {
            handedOver_.push_back(order_[next_]);
            ++next_;
            continue;
        }
        if (r == WarmResult::Waiting) return &step;
        ++next_;
        if (r == WarmResult::Worked) return &step;
    }
    return last;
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
