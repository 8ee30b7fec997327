// Everything that differs between operating systems, behind one small interface. This is the
// only place with #ifdef _WIN32; the rest of the library calls these functions.
// Texts are UTF-8 throughout; the Windows side converts at the system call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The GL context current on this thread, as an opaque value: equal for the same context,
// different for different ones, nullptr when none is current. Linux: whichever of EGL and GLX has
// a context current (both resolved at run time); Windows: wglGetCurrentContext.
void* CurrentGLContext();

// Names the calling thread for debuggers and the system's thread lists (at most 15 bytes shown
// on Linux); does nothing where the system cannot.
void NameThisThread(const char* name);

// Reads an environment variable; false when it does not exist. An empty value exists.
// Windows reads the wide environment and returns UTF-8, at any length.
bool GetEnv(const char* name, std::string* value);

// Nanoseconds from an arbitrary origin; never goes back.
std::int64_t MonotonicNs();
// Wall-clock nanoseconds since the Unix epoch; may jump when the clock is set.
std::int64_t WallClockNs();

// The folder separator of paths built here: '\\' on Windows, '/' elsewhere.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The user's Documents folders, most specific first, each ending in kPathSeparator. Nothing is
// created and nothing is checked for existence; a base that is unavailable drops its entry, and
// a folder that comes up twice is listed twice.
// Windows: the shell's Documents folder (SHGetFolderPathW from "shell32.dll", loaded at run time
// and asked once per process), then %OneDrive%\Documents\, %USERPROFILE%\Documents\ and
// %PUBLIC%\Documents\ (the environment is read on every call).
// Linux: $XDG_DOCUMENTS_DIR/, else $HOME/Documents/.
std::vector<std::string> DocumentsFolderCandidates();

// A UTF-8 path as the wide text of the system's wide file functions: strict UTF-8 first
// (invalid sequences rejected; UTF-16 on Windows, UTF-32 elsewhere); when that fails the bytes
// are read in the system ANSI code page instead (Latin-1 outside Windows). Empty gives empty.
std::wstring Utf8ToWide(const std::string& text);

// True when a status query on the path succeeds (a file or a folder is there).
bool FileExists(const std::string& utf8Path);

// Opens the file for appending in binary mode ("ab", no newline translation), writes the text
// and closes it. False when the file cannot be opened or the write is short.
bool AppendToFile(const std::string& utf8Path, const std::string& text);

// Formats a wall-clock time (WallClockNs) in the local time zone with a strftime format.
// Empty when the time cannot be converted or the result does not fit 255 bytes.
std::string FormatLocalTime(std::int64_t wallClockNs, const char* format);

#ifdef _WIN32
namespace detail {
// SHGetFolderPathW's signature (HWND, int, HANDLE, DWORD, LPWSTR) -> HRESULT. A parameter, so
// tests can hand in a missing or failing one.
using ShellFolderPathFn = long(__stdcall*)(void* window, int folder, void* token, unsigned long flags,
                                           wchar_t* path);
// The Documents folder (CSIDL_PERSONAL, current path) through the given function, as UTF-8
// without a trailing separator. False when the function is missing, fails or gives an empty
// path; reads at most the 260 wide characters it handed the function.
bool ShellDocumentsFolder(ShellFolderPathFn fn, std::string* utf8);
}  // namespace detail
#endif

}  // namespace platform
