// Library on Windows: LoadLibraryW on the wide form of the UTF-8 path, the way Windows FFGL hosts
// load plugins. Loader errors come back as the system's message text.
#include "host/Library.h"

#include <windows.h>

#include <cstdio>

#include "host/LibraryFile.h"
#include "platform/Platform.h"

namespace fxhost {

namespace {
std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message;
    if (n && text) {
        const int len = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        if (len > 0) {
            message.resize(static_cast<std::size_t>(len));
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), &message[0], len, nullptr, nullptr);
        }
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
    }
    if (text) LocalFree(text);
    return message.empty() ? "error " + std::to_string(code) : message;
}
}  // namespace

bool Library::Open(const std::string& utf8Path, std::string* error) {
    Close();
    std::wstring path = platform::Utf8ToWide(utf8Path);
    // A bare file name would make LoadLibraryW search the system folders; the host means a file.
    if (!path.empty() && path.find_first_of(L"\\/") == std::wstring::npos) path = L".\\" + path;
    if (path.empty()) {
        if (error) *error = "cannot load an empty path";
        return false;
    }
    if (std::string problem; !InspectLibraryFile(utf8Path, &problem)) {
        if (error) *error = "cannot load " + utf8Path + ": " + problem;
        return false;
    }
    // No error dialog for a missing dependency: a headless host reports it instead.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryW(path.c_str());
    const DWORD code = module ? 0 : GetLastError();
    SetErrorMode(oldMode);
    if (!module) {
        // An ELF file (a Linux plugin) gets a plain answer instead of "not a valid Win32 application".
        if (FILE* f = _wfopen(path.c_str(), L"rb")) {
            char magic[4] = {0, 0, 0, 0};
            const bool elf = std::fread(magic, 1, 4, f) == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' &&
                             magic[3] == 'F';
            std::fclose(f);
            if (elf) {
                if (error) *error = utf8Path + " is a Linux plugin (.so); use the .dll build here";
                return false;
            }
        }
        // Some system messages name the file with a placeholder ("Bad EXE format for %1.").
        std::string message = SystemMessage(code);
        for (std::size_t at = message.find("%1"); at != std::string::npos; at = message.find("%1", at + utf8Path.size()))
            message.replace(at, 2, utf8Path);
        if (error) *error = "cannot load " + utf8Path + ": " + message;
        return false;
    }
    handle_ = module;
    return true;
}

void* Library::Symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void Library::Close() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

}  // namespace fxhost
