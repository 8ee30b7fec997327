// Library on Linux and macOS: dlopen with immediate binding, so a plugin with a missing
// dependency or symbol fails at load time with the loader's message rather than mid-frame.
#include "host/Library.h"

#include <dlfcn.h>

#include <cstdio>

#include "host/LibraryFile.h"

namespace fxhost {

bool Library::Open(const std::string& utf8Path, std::string* error) {
    Close();
    dlerror();
    // A bare file name would make dlopen search the library path; the host means a file.
    std::string path = utf8Path;
    if (path.find('/') == std::string::npos) path = "./" + path;
    // A Windows DLL starts with "MZ"; the loader would only say "invalid ELF header".
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char magic[2] = {0, 0};
        const bool windows = std::fread(magic, 1, 2, f) == 2 && magic[0] == 'M' && magic[1] == 'Z';
        std::fclose(f);
        if (windows) {
            if (error)
                *error = utf8Path + " is a Windows plugin (DLL); load it in a Windows host or with fxhost.exe, "
                                    "and use the .so build here";
            return false;
        }
    }
    if (std::string problem; !InspectLibraryFile(utf8Path, &problem)) {
        if (error) *error = utf8Path + ": " + problem;
        return false;
    }
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        if (error) *error = why ? why : ("cannot load " + utf8Path);
        return false;
    }
    return true;
}

void* Library::Symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return dlsym(handle_, name);
}

void Library::Close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace fxhost
