// A loaded dynamic library (an FFGL plugin): open by UTF-8 path, look up exported symbols, close.
// The operating-system calls live in LibraryPosix.cpp (dlopen) and LibraryWin32.cpp
// (LoadLibraryW), so the rest of the host never sees them.
#pragma once

#include <string>

namespace fxhost {

class Library {
public:
    Library() = default;
    ~Library() { Close(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the module at `utf8Path`, closing any module this object held. On failure returns
    // false and puts the system's reason in *error.
    bool Open(const std::string& utf8Path, std::string* error);
    // The address of an exported symbol, or nullptr when the module does not export it.
    void* Symbol(const char* name) const;
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

}  // namespace fxhost
