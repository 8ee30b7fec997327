// Windows side of the platform interface. Paths and environment values cross the system calls
// as UTF-16 and come back as UTF-8; nothing here is bounded by a fixed-size buffer except the
// shell's MAX_PATH folder query, whose result is read within that buffer.
#include "platform/Platform.h"

#include <windows.h>
#include <shlobj.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <cwchar>

namespace platform {

namespace {

// Converts in two passes, the first to measure and the second to fill. Every failure comes back as
// an empty string, which Utf8ToWide uses as its signal to try another code page.
std::wstring MultiByteToWide(UINT codePage, DWORD flags, const std::string& text) {
    // The system call takes int lengths and treats a length of 0 as an error, so both cases are
    // settled before the casts.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int len = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(codePage, flags, text.data(), len, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(codePage, flags, text.data(), len, &wide[0], n) != n) return {};
    return wide;
}

// The reverse direction, with size in wchar_t units and no terminator needed. With flags 0 an
// unpaired surrogate is replaced rather than failing the conversion.
std::string WideToUtf8(const wchar_t* text, std::size_t size) {
    if (size == 0 || size > static_cast<std::size_t>(INT_MAX)) return {};
    const int len = static_cast<int>(size);
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text, len, &utf8[0], n, nullptr, nullptr) != n) return {};
    return utf8;
}

// Gives an empty string when the library, the function or the query fails. The path has been
// copied into folder by the time the library is released, so nothing returned points into it.
std::string ShellDocumentsOnce() {
    std::string folder;
    if (HMODULE shell = LoadLibraryW(L"shell32.dll")) {
        auto fn = reinterpret_cast<detail::ShellFolderPathFn>(
            reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
        detail::ShellDocumentsFolder(fn, &folder);
        FreeLibrary(shell);
    }
    return folder;
}

std::string WithSeparator(std::string path) {
    // Either slash counts as a separator, so "C:/Docs/" stays as it is and "C:\Docs" gains a
    // backslash. The path must not be empty; the callers check.
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    return path;
}

using PreciseTimeFn = void(WINAPI*)(LPFILETIME);

// GetSystemTimePreciseAsFileTime (Windows 8 and later) when the system has it: the effect clock
// runs on the wall clock, and the coarse clock ticks only every 10 to 16 ms.
PreciseTimeFn PreciseTime() {
    // Looked up once and kept, null included; WallClockNs falls back to the coarse clock on null.
    // GetModuleHandleW takes no reference, so there is nothing to free.
    static const PreciseTimeFn fn = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<PreciseTimeFn>(reinterpret_cast<void*>(
                            GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime")))
                      : nullptr;
    }();
    return fn;
}

}  // namespace

namespace detail {

bool ShellDocumentsFolder(ShellFolderPathFn fn, std::string* utf8) {
    if (!fn || !utf8) return false;
    // MAX_PATH is the buffer size SHGetFolderPathW requires of its caller, as it is passed no
    // length.
    wchar_t path[MAX_PATH] = {};
    const HRESULT hr = fn(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path);
    if (FAILED(hr)) return false;
    // The bounded length stops at the end of the buffer even if fn wrote no terminator.
    const std::size_t n = wcsnlen(path, MAX_PATH);
    std::string folder = WideToUtf8(path, n);
    // An empty path and a failed conversion both end here, before *utf8 is touched.
    if (folder.empty()) return false;
    *utf8 = std::move(folder);
    return true;
}

}  // namespace detail

void* CurrentGLContext() { return reinterpret_cast<void*>(wglGetCurrentContext()); }

void NameThisThread(const char* name) {
    // SetThreadDescription exists from Windows 10 1607 on; older systems and Wine may lack it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto set = kernel ? reinterpret_cast<SetDescription>(
                            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                      : nullptr;
    // The temporary wide string lives until the end of this statement, so its pointer stays valid
    // during the call. The result is ignored because a thread name is only a debugging aid.
    if (set) set(GetCurrentThread(), MultiByteToWide(CP_UTF8, 0, name).c_str());
}

bool GetEnv(const char* name, std::string* value) {
    if (!name || !*name) return false;
    const std::wstring wname = MultiByteToWide(CP_UTF8, 0, name);
    if (wname.empty()) return false;
    // The value may change size between the two calls if another thread edits the environment;
    // ask again until it fits.
    std::wstring buf(256, L'\0');
    for (;;) {
        // A return of 0 means either a missing variable or an empty one, and only the last error
        // tells them apart. Without this reset, an ERROR_ENVVAR_NOT_FOUND left by an earlier call
        // could make an empty variable look missing.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wname.c_str(), &buf[0], static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            if (value) value->clear();
            return true;
        }
        // On success n leaves out the terminator and is below the buffer size; when the buffer is
        // too small, n is the size needed with the terminator. A value of 300 characters first
        // returns 301, the buffer grows to 302, and the next pass returns 300.
        if (n < buf.size()) {
            if (value) *value = WideToUtf8(buf.data(), n);
            return true;
        }
        buf.assign(static_cast<std::size_t>(n) + 1, L'\0');
    }
}

std::int64_t MonotonicNs() {
    // The counter's frequency is fixed while the system runs, so one query is enough. The fallback
    // of 1 keeps the divisions below valid.
    static const std::int64_t freq = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? static_cast<std::int64_t>(f.QuadPart) : 1;
    }();
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    // With freq 10,000,000 and ticks 25,000,001, the whole part gives 2 s and the remainder
    // 5,000,001 gives 500,000,100 ns, together 2,500,000,100.
    const std::int64_t ticks = c.QuadPart;
    // Split to keep ticks * 1e9 from overflowing after a few days of uptime.
    return (ticks / freq) * 1000000000LL + (ticks % freq) * 1000000000LL / freq;
}

std::int64_t WallClockNs() {
    FILETIME ft{};
    if (PreciseTimeFn precise = PreciseTime()) {
        precise(&ft);
    } else {
        GetSystemTimeAsFileTime(&ft);
    }
    // FILETIME holds one 64-bit count in two halves. The low half is unsigned, so widening it
    // cannot spill sign bits into the high half.
    const std::int64_t ticks =
        (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | static_cast<std::int64_t>(ft.dwLowDateTime);
    constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000LL;  // 1601-01-01 to 1970-01-01
    // The count is in units of 100 ns: 10,000,000 ticks past the Unix epoch become 1,000,000,000
    // ns.
    return (ticks - kUnixEpochIn100ns) * 100;
}

std::vector<std::string> DocumentsFolderCandidates() {
    // The static limits the shell query to the first call, and an empty result is kept as well;
    // the variables below are read afresh each time.
    static const std::string shell = ShellDocumentsOnce();
    std::vector<std::string> out;
    if (!shell.empty()) out.push_back(WithSeparator(shell));
    // The array order is the order of preference in the result. A USERPROFILE of C:\Users\me adds
    // C:\Users\me\Documents\, and a missing or empty variable adds nothing.
    for (const char* var : {"OneDrive", "USERPROFILE", "PUBLIC"}) {
        std::string base;
        if (GetEnv(var, &base) && !base.empty()) out.push_back(WithSeparator(base) + "Documents\\");
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& text) {
    // MB_ERR_INVALID_CHARS makes bad UTF-8 fail instead of turning into replacement characters;
    // without it the ANSI fallback would not be reached for such text. Empty input passes through
    // both conversions and stays empty.
    std::wstring wide = MultiByteToWide(CP_UTF8, MB_ERR_INVALID_CHARS, text);
    if (wide.empty()) wide = MultiByteToWide(CP_ACP, 0, text);
    return wide;
}

bool FileExists(const std::string& utf8Path) {
    const std::wstring path = Utf8ToWide(utf8Path);
    if (path.empty()) return false;
    struct _stat64 st {};
    return _wstat64(path.c_str(), &st) == 0;
}

bool AppendToFile(const std::string& utf8Path, const std::string& text) {
    const std::wstring path = Utf8ToWide(utf8Path);
    if (path.empty()) return false;
    FILE* f = _wfopen(path.c_str(), L"ab");
    if (!f) return false;
    const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may reach the disk only now, so a failed close counts as a failed write. It
    // runs whether or not the write succeeded, so the handle does not leak.
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}

std::string FormatLocalTime(std::int64_t wallClockNs, const char* format) {
    if (!format) return {};
    std::int64_t seconds = wallClockNs / 1000000000LL;
    // For -1,500,000,000 ns the division gives -1 with a negative remainder, so the result is -2.
    if (wallClockNs % 1000000000LL < 0) --seconds;  // floor, for times before 1970
    const __time64_t t = static_cast<__time64_t>(seconds);
    std::tm local{};
    // This function takes the result first and the time second, the reverse of localtime_r, and
    // returns nonzero on failure.
    if (_localtime64_s(&local, &t) != 0) return {};
    char buf[256];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

}  // namespace platform
