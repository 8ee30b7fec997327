// LeakSanitizer's leak check, run now rather than from the exit handlers, in a build with
// AddressSanitizer; nothing elsewhere. At exit the host unloads the plugin, the GL context is
// destroyed and the driver's own exit handlers stop its worker threads, all while the check's
// tracer is about to stop and walk every thread; on some machines that tracer then dies of a
// SIGSEGV and the process fails although nothing leaked. Called in a quiet state instead (the
// plugin unloaded, the GL pipeline finished, the driver's threads parked), it fails the process on
// a leak exactly as at exit, and the exit-time check is skipped.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NOX_LEAK_CHECK 1
#endif
#endif
#if !defined(NOX_LEAK_CHECK) && defined(__SANITIZE_ADDRESS__)
#define NOX_LEAK_CHECK 1
#endif
#ifdef NOX_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

inline void LeakCheckNow() {
#ifdef NOX_LEAK_CHECK
    __lsan_do_leak_check();
#endif
}

}  // namespace platform
