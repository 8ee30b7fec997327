// GL functions by what a call of them costs a host's render thread: a draw, a state query or an
// error poll (each a wait for the worker thread of a threaded driver), an object made or deleted,
// a program compiled (work a steady frame should not do), or a wait for the GPU.
#pragma once

#include <string>

namespace fxhost {

bool IsDraw(const std::string& function);        // glDraw*, glMultiDraw*
bool IsStateQuery(const std::string& function);  // glGet* but glGetError, glIs*, glCheckFramebufferStatus
bool IsErrorPoll(const std::string& function);   // glGetError
// Makes, gives storage to or deletes a GL object, or compiles or links a program (or ends a
// compile: the shaders detached and deleted once a program has linked).
bool ChangesObjects(const std::string& function);
// Makes the CPU wait for the GPU (a finish, a read-back, a client wait) or compiles.
bool Stalls(const std::string& function);

}  // namespace fxhost
