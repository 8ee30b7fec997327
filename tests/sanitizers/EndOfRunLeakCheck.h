// The ASan build's leak check, run once the last test has finished instead of from the exit
// handlers (platform/LeakCheck.h says why): the plugin is unloaded first (so whatever it leaves
// behind at unload is still found), the GL pipeline has finished, and the driver's threads are
// parked. Builds without ASan get an empty environment.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "platform/LeakCheck.h"

namespace noxtest {

class EndOfRunLeakCheck : public ::testing::Environment {
public:
    // `settle` runs first: it unloads what the suite loaded and lets the GL pipeline finish.
    explicit EndOfRunLeakCheck(std::function<void()> settle) : settle_(std::move(settle)) {}
    void TearDown() override {
#ifdef NOX_LEAK_CHECK
        if (settle_) settle_();
        platform::LeakCheckNow();
#endif
    }

private:
    std::function<void()> settle_;
};

}  // namespace noxtest
