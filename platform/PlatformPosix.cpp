// Linux side of the platform interface.
#include "platform/Platform.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform {

namespace {
using GetContextFn = void* (*)();

// Resolves a context query from whichever GL window-system library the host process loaded;
// the plugin links neither, so it loads in EGL and GLX hosts alike.
GetContextFn Resolve(const char* symbol, const char* library) {
    // RTLD_DEFAULT searches the global symbol scope, which misses a library the host opened with
    // RTLD_LOCAL; the second lookup covers that case.
    void* fn = dlsym(RTLD_DEFAULT, symbol);
    if (!fn) {
        // RTLD_NOLOAD yields a handle only when the library is already in the process, so asking
        // never pulls one in. The handle is not closed: its reference keeps the returned pointer
        // valid.
        if (void* lib = dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) fn = dlsym(lib, symbol);
    }
    return reinterpret_cast<GetContextFn>(fn);
}

struct ContextQueries {
    GetContextFn egl = Resolve("eglGetCurrentContext", "libEGL.so.1");
    GetContextFn glx = Resolve("glXGetCurrentContext", "libGLX.so.0");
};
}  // namespace

void* CurrentGLContext() {
    // Both lookups run once, on the first call, and their results, null included, serve every
    // later call.
    static const ContextQueries q;
    if (q.egl) {
        // A process can have both libraries loaded, so no current context from EGL is not yet an
        // answer and GLX is asked next.
        if (void* c = q.egl()) return c;
    }
    if (q.glx) {
        if (void* c = q.glx()) return c;
    }
    return nullptr;
}

void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

bool GetEnv(const char* name, std::string* value) {
    // A null name counts as a variable that does not exist, since getenv may not be given one.
    const char* v = name ? std::getenv(name) : nullptr;
    if (!v) return false;
    // value may be null when only existence matters; it is left untouched when the variable is
    // missing.
    if (value) *value = v;
    return true;
}

std::int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::int64_t WallClockNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

namespace {
// The path must not be empty, because back() is undefined then; both callers test for that first.
std::string WithSeparator(std::string path) {
    if (path.back() != '/') path += '/';
    return path;
}

// Strict UTF-8 to code points: no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequence. False at the first violation.
bool DecodeUtf8(const std::string& text, std::wstring* out) {
    // Unsigned bytes, so that values from 0x80 up compare and mask as written instead of going
    // negative.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // Decoded into a local, so *out changes only when the whole text is valid.
    std::wstring wide;
    wide.reserve(n);
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        int extra;
        std::uint32_t cp;
        std::uint32_t min;
        if (b < 0x80) {
            wide.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            // cp starts with the payload bits of the lead byte, and min is the smallest code point
            // that needs this length. For C3 A9, cp starts as 3 and the loop below makes it (3 <<
            // 6) | 0x29 = 0xE9.
            extra = 1, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, cp = b & 0x07, min = 0x10000;
        } else {
            // A continuation byte (80 to BF) or F8 and above cannot start a sequence.
            return false;
        }
        // n - i counts the lead byte too, so a lead with one extra byte needs at least 2 left. C3
        // as the last byte gives 1 <= 1 and is rejected before p is read past the end.
        if (n - i <= static_cast<std::size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char c = p[i + k];
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // C0 80 decodes to 0, below its min of 0x80, and is refused as overlong; ED A0 80 decodes
        // to 0xD800 and is refused as a surrogate.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        wide.push_back(static_cast<wchar_t>(cp));
        i += static_cast<std::size_t>(extra) + 1;
    }
    *out = std::move(wide);
    return true;
}
}  // namespace

std::vector<std::string> DocumentsFolderCandidates() {
    std::string base;
    // A variable that is set but empty is passed over like a missing one, so HOME still gets its
    // turn.
    if (GetEnv("XDG_DOCUMENTS_DIR", &base) && !base.empty()) return {WithSeparator(base)};
    if (GetEnv("HOME", &base) && !base.empty()) return {WithSeparator(base) + "Documents/"};
    return {};
}

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring wide;
    if (DecodeUtf8(text, &wide)) return wide;
    // Linux has no ANSI code page; Latin-1 maps every byte, as a Western code page would.
    wide.clear();
    // The unsigned loop variable makes byte E9 become U+00E9 rather than a sign-extended value.
    for (unsigned char c : text) wide.push_back(static_cast<wchar_t>(c));
    return wide;
}

bool FileExists(const std::string& utf8Path) {
    struct stat st {};
    return !utf8Path.empty() && stat(utf8Path.c_str(), &st) == 0;
}

bool AppendToFile(const std::string& utf8Path, const std::string& text) {
    if (utf8Path.empty()) return false;
    FILE* f = std::fopen(utf8Path.c_str(), "ab");
    if (!f) return false;
    const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Closing flushes the buffer, so a full disk may show up only here. It is a separate statement
    // so that the file is closed after a short write too.
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}

std::string FormatLocalTime(std::int64_t wallClockNs, const char* format) {
    if (!format) return {};
    std::int64_t seconds = wallClockNs / 1000000000LL;
    // For -1 ns the division gives 0 with remainder -1, so the second becomes -1, the one that
    // contains that instant.
    if (wallClockNs % 1000000000LL < 0) --seconds;  // floor, for times before 1970
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    char buf[256];
    // strftime returns 0 when the text does not fit and leaves buf unspecified, so the string is
    // built from n and not from a terminator.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

}  // namespace platform
