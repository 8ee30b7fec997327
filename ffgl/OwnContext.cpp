// The context check before a delete, and the one log line of a release that left names.
#include "ffgl/OwnContext.h"

#include <string>

#include "ffgl/Log.h"
#include "platform/Platform.h"

namespace ffglex {

namespace {
// Per thread: a host releases an instance on the thread whose context it made current.
thread_local bool tReporting = false;
thread_local int tLeft = 0;

void LogLeft(const char* release, int count) {
    ffgl::Log(std::string(release) + ": " + std::to_string(count) +
              " GL object name(s) belong to another GL context than the current one; left to that context, "
              "not deleted");
}
}  // namespace

bool MayDelete(void* madeOn, int count) {
    if (!madeOn || madeOn == platform::CurrentGLContext()) return true;
    if (count <= 0) return false;
    if (tReporting)
        tLeft += count;
    else
        LogLeft("A release", count);
    return false;
}

LeftNamesReport::LeftNamesReport(const char* release) : release_(release), outermost_(!tReporting) {
    if (!outermost_) return;
    tReporting = true;
    tLeft = 0;
}

LeftNamesReport::~LeftNamesReport() {
    if (!outermost_) return;
    tReporting = false;
    const int left = tLeft;
    tLeft = 0;
    try {
        if (left > 0) LogLeft(release_, left);
    } catch (...) {
        // A log line that cannot be built is not worth a host's crash.
    }
}

}  // namespace ffglex
