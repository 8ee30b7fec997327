// The ASan build's leak check, run once the last test has finished instead of from the exit
// handlers. At exit the host unloads the plugin, the GL context is destroyed and the driver's
// own exit handlers stop its worker threads, all while LeakSanitizer's tracer is about to stop
// and walk every thread; on some machines that tracer then dies of a SIGSEGV and the process
// fails although nothing leaked. Here the check runs in a quiet state instead: the plugin is
// unloaded first (so whatever it leaves behind at unload is still found), the GL pipeline has
// finished, and the driver's threads are parked. Leaks still fail the process exactly as at exit;
// the exit-time check is then skipped. Builds without ASan get an empty environment.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NOX_TEST_LSAN 1
#endif
#endif
#if !defined(NOX_TEST_LSAN) && defined(__SANITIZE_ADDRESS__)
#define NOX_TEST_LSAN 1
#endif
#ifdef NOX_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace noxtest {

class EndOfRunLeakCheck : public ::testing::Environment {
public:
    // `settle` runs first: it unloads what the suite loaded and lets the GL pipeline finish.
    explicit EndOfRunLeakCheck(std::function<void()> settle) : settle_(std::move(settle)) {}
    void TearDown() override {
#ifdef NOX_TEST_LSAN
        if (settle_) settle_();
        __lsan_do_leak_check();
#endif
    }

private:
    std::function<void()> settle_;
};

}  // namespace noxtest
