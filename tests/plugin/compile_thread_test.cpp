// The compile thread behind the warm-up: one per host context, shared by the instances on it,
// gone when the last of them is released, and never visible in a picture. Every picture is the
// same with the thread as without it (NOX_COMPILE_THREAD=off keeps the warm-up in frames), however
// far the thread has got; a release during the warm-up stops it and leaves no GL object behind.
// The thread is found by its name in the process's thread list.
#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include <fstream>
#include <functional>
#include <vector>
#include <cstring>
#include <thread>

#include "PluginFixture.h"
#include "gl/GLObjects.h"
#include "host/Performer.h"
#include "unit/ScopedEnv.h"

using noxtest::PluginTest;

namespace {
constexpr int W = 64, H = 36;
constexpr int kFrames = 24;
constexpr FFUInt32 kMaterial = 14, kRenderScale = 20;

// Threads of this process named "nox-compile"; -1 where the names cannot be read.
int CompileThreads() {
    int n = 0;
#ifdef _WIN32
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    HANDLE snapshot = get ? CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0) : INVALID_HANDLE_VALUE;
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 e{};
    e.dwSize = sizeof e;
    for (BOOL more = Thread32First(snapshot, &e); more; more = Thread32Next(snapshot, &e)) {
        if (e.th32OwnerProcessID != GetCurrentProcessId()) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, e.th32ThreadID);
        if (!thread) continue;
        PWSTR name = nullptr;
        if (SUCCEEDED(get(thread, &name)) && name) {
            n += std::wstring(name) == L"nox-compile" ? 1 : 0;
            LocalFree(name);
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return n;
#else
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        n += name == "nox-compile" ? 1 : 0;
    }
    closedir(dir);
    return n;
#endif
}

// The count of compile threads is `n`, or cannot be read here.
testing::AssertionResult ThreadsAre(int n) {
    const int found = CompileThreads();
    if (found == n || found < 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << found << " compile threads, not " << n;
}

class CompileThread : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        const GLubyte* renderer = glGetString(GL_RENDERER);
        if (renderer && std::strstr(reinterpret_cast<const char*>(renderer), "zink"))
            GTEST_SKIP() << "the plugin makes no compile thread on zink";
    }

    // Frames of the performer through `id`; `between` runs before each. The last picture; every
    // one into `all` when given.
    fxhost::Image Frames(FFInstanceID id, int count, const std::function<void(int)>& between = nullptr,
                         std::vector<fxhost::Image>* all = nullptr) {
        fxhost::Image out;
        for (int f = 0; f < count; ++f) {
            if (between) between(f);
            const double t = 1.0 + f / 30.0;
            EXPECT_TRUE(host->SetTime(id, t));
            EXPECT_TRUE(RenderFrame(id, fxhost::RenderPerformer(W, H, t), W, H, &out)) << "frame " << f;
            if (all) all->push_back(out);
        }
        return out;
    }
    // The picture after kFrames with the compile thread switched off: all of the warm-up in frames.
    fxhost::Image InFrames() {
        noxtest::ScopedEnv off("NOX_COMPILE_THREAD", "off");
        FFInstanceID id = Instantiate(W, H);
        EXPECT_NE(id, nullptr);
        EXPECT_TRUE(ThreadsAre(0));
        const fxhost::Image out = id ? Frames(id, kFrames) : fxhost::Image();
        Deinstantiate(id);
        input.Release();
        output.Release();
        return out;
    }
};
}  // namespace

TEST_F(CompileThread, ThePicturesAreTheSameWithTheThreadAndWithout) {
    const fxhost::Image reference = InFrames();
    ASSERT_GT(reference.width, 0);
    // Scope "Person" (the default) with its tiles, then with debris at a reduced scale: each case
    // switches one more path on, and the thread is at a different point of its work each time.
    struct Case {
        const char* what;
        std::vector<std::pair<FFUInt32, float>> set;
    } cases[] = {{"defaults", {}}, {"debris at 50%", {{kMaterial, 9.0f}, {kRenderScale, 3.0f}}}};
    for (const Case& c : cases) {
        fxhost::Image without;
        std::vector<fxhost::Image> framesWithout;
        {
            noxtest::ScopedEnv off("NOX_COMPILE_THREAD", "off");
            FFInstanceID id = Instantiate(W, H);
            ASSERT_NE(id, nullptr);
            for (const auto& s : c.set) ASSERT_TRUE(host->SetParameter(id, s.first, s.second)) << s.first;
            without = Frames(id, kFrames, nullptr, &framesWithout);
            Deinstantiate(id);
        }
        if (c.set.empty()) {
            EXPECT_TRUE(without.rgba == reference.rgba);
        }
        FFInstanceID id = Instantiate(W, H);
        ASSERT_NE(id, nullptr);
        EXPECT_TRUE(ThreadsAre(1)) << c.what;
        for (const auto& s : c.set) ASSERT_TRUE(host->SetParameter(id, s.first, s.second)) << s.first;
        // Every frame: the first ones draw with what the first frame handed over (with an empty
        // driver cache), tiled from the second on, the later ones with the warm-up's programs.
        std::vector<fxhost::Image> framesWith;
        Frames(id, kFrames, nullptr, &framesWith);
        ASSERT_EQ(framesWith.size(), framesWithout.size());
        for (std::size_t f = 0; f < framesWith.size(); ++f)
            EXPECT_TRUE(framesWith[f].rgba == framesWithout[f].rgba) << c.what << ", frame " << f;
        Deinstantiate(id);
        EXPECT_TRUE(ThreadsAre(0)) << c.what;
    }
}

TEST_F(CompileThread, AReleaseDuringTheWarmUpStopsTheThreadAndLeavesNothing) {
    const noxtest::GLObjectCounts before = noxtest::CountGLObjects();
    // Released after 0, 1 and 3 frames: before the thread has anything, while it compiles the
    // programs started at the first frame, and while it makes warm draws.
    for (int frames : {0, 1, 3}) {
        FFInstanceID id = Instantiate(W, H);
        ASSERT_NE(id, nullptr);
        EXPECT_TRUE(ThreadsAre(1));
        Frames(id, frames);
        Deinstantiate(id);
        EXPECT_TRUE(ThreadsAre(0)) << frames << " frames";
        input.Release();
        output.Release();
        EXPECT_EQ(noxtest::CountGLObjects(), before) << frames << " frames";
    }
}

TEST_F(CompileThread, EightInstancesShareOneThreadAndDrawWhatOneDrawsAlone) {
    const fxhost::Image alone = InFrames();
    const noxtest::GLObjectCounts before = noxtest::CountGLObjects();
    std::vector<FFInstanceID> ids;
    for (int i = 0; i < 8; ++i) {
        ids.push_back(Instantiate(W, H));
        ASSERT_NE(ids.back(), nullptr);
    }
    EXPECT_TRUE(ThreadsAre(1));
    std::vector<fxhost::Image> last(ids.size());
    for (int f = 0; f < kFrames; ++f) {
        const double t = 1.0 + f / 30.0;
        const fxhost::Image picture = fxhost::RenderPerformer(W, H, t);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            ASSERT_TRUE(host->SetTime(ids[i], t));
            ASSERT_TRUE(RenderFrame(ids[i], picture, W, H, &last[i]));
        }
    }
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_TRUE(last[i].rgba == alone.rgba) << "instance " << i;
    // Released in an order other than made: the thread stays until the last.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Deinstantiate(ids[(i * 3) % ids.size()]);
        EXPECT_TRUE(ThreadsAre(i + 1 < ids.size() ? 1 : 0)) << i;
    }
    input.Release();
    output.Release();
    EXPECT_EQ(noxtest::CountGLObjects(), before);
}

TEST_F(CompileThread, AHostThatMakesItsContextCurrentOnAnotherThreadEachFrame) {
    const fxhost::Image reference = InFrames();
    FFInstanceID id = Instantiate(W, H);
    ASSERT_NE(id, nullptr);
    fxhost::GLContext& context = noxtest::PluginContext();
    fxhost::Image out;
    // Every other frame is drawn from a thread of its own, with the context moved to it and back.
    for (int f = 0; f < kFrames; ++f) {
        const double t = 1.0 + f / 30.0;
        ASSERT_TRUE(host->SetTime(id, t));
        if (f % 2 == 0) {
            ASSERT_TRUE(RenderFrame(id, fxhost::RenderPerformer(W, H, t), W, H, &out));
            continue;
        }
        fxhost::GLContext::ReleaseCurrent();
        bool ok = false;
        std::thread other([&] {
            ok = context.MakeCurrent() && RenderFrame(id, fxhost::RenderPerformer(W, H, t), W, H, &out);
            fxhost::GLContext::ReleaseCurrent();
        });
        other.join();
        ASSERT_TRUE(context.MakeCurrent());
        ASSERT_TRUE(ok) << "frame " << f;
    }
    EXPECT_TRUE(out.rgba == reference.rgba);
    EXPECT_TRUE(ThreadsAre(1));
    Deinstantiate(id);
    EXPECT_TRUE(ThreadsAre(0));
}

TEST_F(CompileThread, TwoHostContextsHaveAThreadEachAndLeaveNothingOnEither) {
    const fxhost::Image reference = InFrames();
    fxhost::GLContext& first = noxtest::PluginContext();
    const noxtest::GLObjectCounts beforeFirst = noxtest::CountGLObjects();
    fxhost::GLContext second;
    std::string err;
    ASSERT_TRUE(second.Create(&err)) << err;  // current now
    const noxtest::GLObjectCounts beforeSecond = noxtest::CountGLObjects();
    fxhost::InputTexture secondInput;
    fxhost::OutputTarget secondOutput;
    FFInstanceID onSecond = host->Instantiate({0, 0, W, H});
    ASSERT_NE(onSecond, nullptr);
    ASSERT_TRUE(first.MakeCurrent());
    FFInstanceID onFirst = Instantiate(W, H);
    ASSERT_NE(onFirst, nullptr);
    EXPECT_TRUE(ThreadsAre(2));
    // The frames alternate between the contexts, as a host with two outputs draws them.
    fxhost::Image outFirst, outSecond;
    for (int f = 0; f < kFrames; ++f) {
        const double t = 1.0 + f / 30.0;
        const fxhost::Image picture = fxhost::RenderPerformer(W, H, t);
        ASSERT_TRUE(first.MakeCurrent());
        ASSERT_TRUE(host->SetTime(onFirst, t));
        ASSERT_TRUE(RenderFrame(onFirst, picture, W, H, &outFirst));
        ASSERT_TRUE(second.MakeCurrent());
        ASSERT_TRUE(host->SetTime(onSecond, t));
        ASSERT_TRUE(secondOutput.Create(W, H) && secondInput.Upload(picture));
        secondOutput.BindForPlugin();
        ASSERT_TRUE(host->ProcessOpenGL(onSecond, {secondInput.Record()}, secondOutput.Framebuffer()));
        outSecond = secondOutput.Read();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    EXPECT_TRUE(outSecond.rgba == reference.rgba);
    EXPECT_TRUE(outFirst.rgba == reference.rgba);
    host->Deinstantiate(onSecond);
    secondInput.Release();
    secondOutput.Release();
    EXPECT_TRUE(ThreadsAre(1));
    EXPECT_EQ(noxtest::CountGLObjects(), beforeSecond);
    second.Destroy();
    ASSERT_TRUE(first.MakeCurrent());
    Deinstantiate(onFirst);
    EXPECT_TRUE(ThreadsAre(0));
    input.Release();
    output.Release();
    EXPECT_EQ(noxtest::CountGLObjects(), beforeFirst);
}
