// ASan builds: the leak check after the last test, with the GL pipeline finished.
#include <GL/glew.h>

#include "platform/Platform.h"
#include "sanitizers/EndOfRunLeakCheck.h"

namespace {
const ::testing::Environment* const kLeakCheck =
    ::testing::AddGlobalTestEnvironment(new noxtest::EndOfRunLeakCheck([] {
        if (platform::CurrentGLContext()) glFinish();
    }));
}  // namespace
