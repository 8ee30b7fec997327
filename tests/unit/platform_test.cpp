// The platform layer on the system it is built for: the same cases run natively on Linux and,
// cross-compiled, under Wine, so both sides are held to one behaviour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "ScopedEnv.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using noxtest::ScopedEnv;

void ResetTimeZone() {
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("nox_platform_" + std::to_string(platform::MonotonicNs()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // UTF-8 path of a name inside the folder.
    std::string Utf8(const std::string& name) const {
        return path_.u8string() + platform::kPathSeparator + name;
    }
    fs::path Path(const std::string& utf8Name) const { return path_ / fs::u8path(utf8Name); }

private:
    fs::path path_;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// ---- Utf8ToWide ---------------------------------------------------------------------------

struct WideCase {
    const char* what;
    std::string utf8;
    std::wstring wide;
};

// Bytes that fail strict UTF-8 are read as a Western code page. The fallback rows avoid
// 0x80-0x9F, where Windows-1252 and Latin-1 differ, so both sides expect the same text.
TEST(PlatformUtf8ToWide, StrictUtf8ElseAnsiCodePage) {
    const WideCase cases[] = {
        {"empty", "", L""},
        {"ascii", "C:\\perf.log", L"C:\\perf.log"},
        {"two-byte", "Zo\xC3\xAB", L"Zo\u00EB"},
        {"three-byte", "\xE6\x96\x87\xE6\x9B\xB8", L"\u6587\u66F8"},
        {"four-byte", "x\xF0\x9F\x98\x80", L"x\U0001F600"},
        {"ansi byte", "Zo\xEB", L"Zo\u00EB"},
        {"overlong slash", "\xC0\xAF", L"\u00C0\u00AF"},
        {"truncated at end", "ab\xE6\xB0", L"ab\u00E6\u00B0"},
        {"encoded surrogate", "\xED\xA0\xBF", L"\u00ED\u00A0\u00BF"},
        {"above U+10FFFF", "\xF5\xA0\xA0\xA0", L"\u00F5\u00A0\u00A0\u00A0"},
        {"lone continuation", "a\xBF" "b", L"a\u00BF" L"b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::Utf8ToWide(c.utf8), c.wide) << c.what;
    }
}

// ---- Environment -------------------------------------------------------------------------

TEST(PlatformEnv, ExistsEmptyMissingAndLongValues) {
    const char* kName = "NOX_PLATFORM_TEST_VAR";
    {
        ScopedEnv unset(kName, nullptr);
        std::string v = "untouched";
        EXPECT_FALSE(platform::GetEnv(kName, &v));
        EXPECT_EQ(v, "untouched");
    }
    {
        ScopedEnv empty(kName, "");
        std::string v = "stale";
        EXPECT_TRUE(platform::GetEnv(kName, &v));
        EXPECT_EQ(v, "");
        EXPECT_TRUE(platform::GetEnv(kName, nullptr));
    }
    {
        // Longer than MAX_PATH and any small stack buffer, with multi-byte characters.
        std::string longValue;
        for (int i = 0; i < 3000; ++i) longValue += (i % 7 == 0) ? "\xC3\xB6" : "a";
        ScopedEnv set(kName, longValue.c_str());
        std::string v;
        ASSERT_TRUE(platform::GetEnv(kName, &v));
        EXPECT_EQ(v, longValue);
    }
    EXPECT_FALSE(platform::GetEnv(nullptr, nullptr));
    EXPECT_FALSE(platform::GetEnv("", nullptr));
}

// ---- Documents folders ----------------------------------------------------------------------

#ifdef _WIN32
// The shell's folder comes first when there is one; the environment bases follow in order,
// each dropped when missing or empty, duplicates kept.
TEST(PlatformDocuments, ShellThenOneDriveUserProfilePublic) {
    struct Row {
        const char* oneDrive;
        const char* userProfile;
        const char* pub;
        std::vector<std::string> expected;  // after the shell's entry
    };
    const Row rows[] = {
        {"O:\\Drive", "U:\\me", "P:\\pub",
         {"O:\\Drive\\Documents\\", "U:\\me\\Documents\\", "P:\\pub\\Documents\\"}},
        {nullptr, "U:\\me\\", "", {"U:\\me\\Documents\\"}},
        {nullptr, "U:\\same", "U:\\same", {"U:\\same\\Documents\\", "U:\\same\\Documents\\"}},
        {"O:\\Zo\xC3\xAB", nullptr, nullptr, {"O:\\Zo\xC3\xAB\\Documents\\"}},
        {nullptr, nullptr, nullptr, {}},
    };
    for (const Row& r : rows) {
        ScopedEnv a("OneDrive", r.oneDrive), b("USERPROFILE", r.userProfile), c("PUBLIC", r.pub);
        std::vector<std::string> got = platform::DocumentsFolderCandidates();
        // Wine's and Windows' shell32 both know a Documents folder.
        ASSERT_EQ(got.size(), r.expected.size() + 1);
        EXPECT_EQ(got[0].back(), '\\');
        EXPECT_GT(got[0].size(), 3u);
        got.erase(got.begin());
        EXPECT_EQ(got, r.expected);
    }
}
#else
TEST(PlatformDocuments, XdgDocumentsElseHomeDocuments) {
    struct Row {
        const char* xdg;
        const char* home;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"/data/docs", "/home/me", {"/data/docs/"}},
        {"/data/docs/", nullptr, {"/data/docs/"}},
        {nullptr, "/home/me", {"/home/me/Documents/"}},
        {"", "/home/me", {"/home/me/Documents/"}},
        {nullptr, nullptr, {}},
    };
    for (const Row& r : rows) {
        ScopedEnv a("XDG_DOCUMENTS_DIR", r.xdg), b("HOME", r.home);
        EXPECT_EQ(platform::DocumentsFolderCandidates(), r.expected) << (r.xdg ? r.xdg : "(none)");
    }
}
#endif

// ---- Files ----------------------------------------------------------------------------------

TEST(PlatformFiles, AppendIsBinaryAndReachesNonAsciiNames) {
    TempDir dir;
    const std::string name = "perf_\xC3\xB6.log";
    const std::string path = dir.Utf8(name);
    EXPECT_FALSE(platform::FileExists(path));
    ASSERT_TRUE(platform::AppendToFile(path, "a\n"));
    ASSERT_TRUE(platform::AppendToFile(path, "b\r\n"));
    EXPECT_TRUE(platform::AppendToFile(path, ""));
    EXPECT_TRUE(platform::FileExists(path));
    // Read back through the standard library's own path handling: the name is really "ö".
    EXPECT_EQ(ReadAll(dir.Path(name)), "a\nb\r\n");
}

TEST(PlatformFiles, MissingFolderIsNotCreated) {
    TempDir dir;
    const std::string inMissing = dir.Utf8("missing") + platform::kPathSeparator + "perf.log";
    EXPECT_FALSE(platform::AppendToFile(inMissing, "x"));
    EXPECT_FALSE(platform::FileExists(dir.Utf8("missing")));
    EXPECT_FALSE(platform::FileExists(""));
    EXPECT_FALSE(platform::AppendToFile("", "x"));
}

// ---- Time -----------------------------------------------------------------------------------

TEST(PlatformTime, LocalTimeFollowsTheTimeZone) {
    const std::int64_t noonUtc = 1623758400LL * 1000000000LL;  // 2021-06-15 12:00:00 UTC
    struct Row {
        const char* tz;
        std::int64_t ns;
        const char* expected;
    };
    // The C runtimes of both systems read TZ as "name, offset west of UTC".
    const Row rows[] = {
        {"UTC0", noonUtc, "2021-06-15 12:00:00"},
        {"UTC0", noonUtc + 999999999, "2021-06-15 12:00:00"},
        {"UTC0", noonUtc - 1, "2021-06-15 11:59:59"},
        {"XXX-2", noonUtc, "2021-06-15 14:00:00"},
        {"YYY11", noonUtc, "2021-06-15 01:00:00"},
    };
    for (const Row& r : rows) {
        ScopedEnv tz("TZ", r.tz);
        ResetTimeZone();
        EXPECT_EQ(platform::FormatLocalTime(r.ns, "%Y-%m-%d %H:%M:%S"), r.expected) << r.tz;
    }
    ResetTimeZone();
    // Output that does not fit gives an empty text, not a cut one.
    EXPECT_EQ(platform::FormatLocalTime(noonUtc, std::string(300, 'x').c_str()), "");
    EXPECT_EQ(platform::FormatLocalTime(noonUtc, nullptr), "");
}

TEST(PlatformTime, ClocksAdvanceInNanoseconds) {
    const std::int64_t wall = platform::WallClockNs();
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) * 1000000000LL;
    EXPECT_LT(std::llabs(wall - now), 5LL * 1000000000LL);

    std::int64_t last = platform::MonotonicNs();
    for (int i = 0; i < 10000; ++i) {
        const std::int64_t t = platform::MonotonicNs();
        ASSERT_GE(t, last);
        last = t;
    }
    // Lower bound only: a sleep never ends early by more than a scheduler tick.
    const std::int64_t m0 = platform::MonotonicNs(), w0 = platform::WallClockNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::int64_t dm = platform::MonotonicNs() - m0, dw = platform::WallClockNs() - w0;
    EXPECT_GE(dm, 15LL * 1000000);
    EXPECT_LT(dm, 30LL * 1000000000LL);
    EXPECT_GE(dw, 10LL * 1000000);
}
