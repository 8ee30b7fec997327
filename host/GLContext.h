// An offscreen OpenGL 4.1+ core-profile context owned by the host: EGL surfaceless on Mesa
// (no display, no window), WGL on a hidden window on Windows. Tests and fxhost create one, make
// it current on their thread, and hand it to the plugin exactly as a VJ host would.
#pragma once

#include <string>

namespace fxhost {

class GLContext {
public:
    GLContext() = default;
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // Creates the context and makes it current. On failure returns false and fills *error.
    bool Create(std::string* error = nullptr);
    bool MakeCurrent();
    // Leaves no context current on this thread.
    static void ReleaseCurrent();
    void Destroy();
    bool Valid() const { return context_ != nullptr; }
    void* Handle() const { return context_; }

private:
    void* display_ = nullptr;
    void* context_ = nullptr;
    void* window_ = nullptr;  // Windows: the hidden window and its device context
    void* dc_ = nullptr;
};

}  // namespace fxhost
