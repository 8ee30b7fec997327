// The library's one log sink: the host's log callback when it gave one (SetLogCallback), and
// standard output as well, so a compile failure is visible under any host.
#pragma once

#include <string>

#include "ffgl/FFGL.h"

namespace ffgl {

void SetLogCallbackFunction(FFGLLogCallback callback);
void Log(const std::string& message);

}  // namespace ffgl
