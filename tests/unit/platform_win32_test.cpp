// Windows-only parts of the platform layer: the shell's Documents folder query and its failure
// paths, and file names handed over in the ANSI code page. Runs under Wine.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <filesystem>
#include <string>

#include "platform/Platform.h"

namespace {

// Stand-ins for SHGetFolderPathW, one per way the shell can answer.
HRESULT __stdcall Fails(HWND, int, HANDLE, DWORD, LPWSTR path) {
    path[0] = L'Z';  // junk a failing call may leave behind
    return E_FAIL;
}
HRESULT __stdcall EmptyPath(HWND, int, HANDLE, DWORD, LPWSTR) { return S_OK; }
HRESULT __stdcall NonAscii(HWND, int folder, HANDLE, DWORD flags, LPWSTR path) {
    if (folder != CSIDL_PERSONAL || flags != SHGFP_TYPE_CURRENT) return E_INVALIDARG;
    wcscpy(path, L"C:\\Users\\Zo\u00EB\\Documents");
    return S_OK;
}
HRESULT __stdcall FalseButFilled(HWND, int, HANDLE, DWORD, LPWSTR path) {
    wcscpy(path, L"D:\\Docs");
    return S_FALSE;  // a success code: the folder may not exist yet
}
// Fills the whole buffer it was promised with no terminator.
HRESULT __stdcall Unterminated(HWND, int, HANDLE, DWORD, LPWSTR path) {
    for (int i = 0; i < MAX_PATH; ++i) path[i] = L'x';
    return S_OK;
}

platform::detail::ShellFolderPathFn AsFn(HRESULT(__stdcall* f)(HWND, int, HANDLE, DWORD, LPWSTR)) {
    return reinterpret_cast<platform::detail::ShellFolderPathFn>(f);
}

}  // namespace

TEST(PlatformShellDocuments, EveryAnswerOfTheShell) {
    struct Row {
        const char* what;
        platform::detail::ShellFolderPathFn fn;
        bool ok;
        std::string folder;
    };
    const Row rows[] = {
        {"no function", nullptr, false, ""},
        {"call fails", AsFn(Fails), false, ""},
        {"empty path", AsFn(EmptyPath), false, ""},
        {"non-ASCII path", AsFn(NonAscii), true, "C:\\Users\\Zo\xC3\xAB\\Documents"},
        {"S_FALSE with a path", AsFn(FalseButFilled), true, "D:\\Docs"},
        {"no terminator", AsFn(Unterminated), true, std::string(MAX_PATH, 'x')},
    };
    for (const Row& r : rows) {
        std::string folder = "unchanged";
        EXPECT_EQ(platform::detail::ShellDocumentsFolder(r.fn, &folder), r.ok) << r.what;
        EXPECT_EQ(folder, r.ok ? r.folder : "unchanged") << r.what;
    }
    EXPECT_FALSE(platform::detail::ShellDocumentsFolder(AsFn(NonAscii), nullptr));
}

// A name that is not valid UTF-8 is taken in the ANSI code page, as an environment value read
// through the narrow API would come: it names the same file as its UTF-8 spelling.
TEST(PlatformWin32Files, AnsiPathNamesTheSameFile) {
    ASSERT_EQ(GetACP(), 1252u) << "the test expects a Western code page (Wine: LANG=en_US.UTF-8)";
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("nox_ansi_" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    const std::string base = dir.u8string() + "\\";
    ASSERT_TRUE(platform::AppendToFile(base + "perf_\xF6.log", "ansi;"));   // cp1252 "ö"
    ASSERT_TRUE(platform::AppendToFile(base + "perf_\xC3\xB6.log", "utf8"));  // UTF-8 "ö"
    EXPECT_TRUE(platform::FileExists(base + "perf_\xF6.log"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::file_size(dir / L"perf_\u00F6.log"), 9u);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

#endif  // _WIN32
