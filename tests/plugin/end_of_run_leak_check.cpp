// ASan builds: the leak check after the last test, with the plugin unloaded as a host unloads it.
#include <GL/glew.h>

#include "PluginFixture.h"
#include "platform/Platform.h"
#include "sanitizers/EndOfRunLeakCheck.h"

namespace {
const ::testing::Environment* const kLeakCheck =
    ::testing::AddGlobalTestEnvironment(new noxtest::EndOfRunLeakCheck([] {
        noxtest::PluginHost().Unload();
        if (platform::CurrentGLContext()) glFinish();
    }));
}  // namespace
