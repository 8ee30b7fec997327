// Hosts with several outputs drive instances on several GL contexts from several threads at
// once. Two threads, each with its own context and its own host object, create, render and
// release instances at the same time: the program cache, the render-target pool (reduced render
// scales), the live-instance set, the prototype's parameter queries, the display buffer, the GL
// entry-point loader, the clock switches and, with the performance log switched on, its folder
// scan result are all used from both threads together. Run under
// ThreadSanitizer (NOX_SANITIZE=tsan) this shows data races; in every build it shows that each
// context ends with exactly the GL objects it started with.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "PluginFixture.h"
#include "gl/GLObjects.h"
#include "unit/ScopedEnv.h"

namespace {

// Both threads pass Wait() together, so their first instantiations really overlap.
class StartLine {
public:
    explicit StartLine(int n) : waiting_(n) {}
    void Wait() {
        std::unique_lock<std::mutex> lock(m_);
        if (--waiting_ == 0) cv_.notify_all();
        cv_.wait(lock, [&] { return waiting_ == 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int waiting_;
};

struct ThreadResult {
    std::vector<std::string> failures;
    int frames = 0;
};

void DriveContext(fxhost::GLContext& context, StartLine& start, int rounds, ThreadResult& out) {
    auto fail = [&](const std::string& what) { out.failures.push_back(what); };
    if (!context.MakeCurrent()) return fail("making the context current");
    fxhost::FFGLHost host;  // per thread: its violation list is not shared
    std::string err;
    if (!host.Load(NOX_PLUGIN_PATH, &err)) return fail("loading: " + err);
    const noxtest::GLObjectCounts before = noxtest::CountGLObjects();
    auto disc = noxtest::KeyedDisc(64, 36, 32, 18, 10);
    fxhost::InputTexture input;
    fxhost::OutputTarget output;
    if (!input.Upload(disc) || !output.Create(64, 36)) return fail("host textures");
    const noxtest::GLObjectCounts withHostObjects = noxtest::CountGLObjects();
    const FFUInt32 renderScale = 20;

    start.Wait();
    // The first instance holds the programs for the rounds after it (each compile of the whole
    // set takes seconds on a software rasteriser); it goes last, so entries are still removed
    // from the cache while the other thread works.
    FFInstanceID anchor = host.Instantiate({0, 0, 64, 36});
    if (!anchor) fail("instantiation");
    // The log is on once the anchor's frames create its timestamp queries: an instance looks at
    // the switch every 3 s and the process scans at most every 3 s, so an earlier test's scan
    // result may hold for a while. Both threads scan and read the result meanwhile.
    const int queriesBefore = noxtest::CountGLObjects().queries;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool logOn = false;
    while (anchor && !logOn && std::chrono::steady_clock::now() < giveUp) {
        output.BindForPlugin();
        if (!host.ProcessOpenGL(anchor, {input.Record()}, output.Framebuffer())) fail("frame");
        logOn = noxtest::CountGLObjects().queries >= queriesBefore + 8;
        if (!logOn) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!logOn) fail("the performance log did not switch on");
    for (int round = 0; round < rounds; ++round) {
        if (host.NumParameters() != 21) fail("parameter count");
        std::string name, display;
        if (!host.ParameterName(16, &name) || name != "Inertia") fail("parameter name");
        FFInstanceID a = host.Instantiate({0, 0, 64, 36});
        FFInstanceID b = host.Instantiate({0, 0, 96, 54});
        if (!a || !b) {
            fail("instantiation");
            break;
        }
        for (int f = 0; f < 4; ++f) {
            for (FFInstanceID id : {a, b}) {
                // 75% and 50% take the scaled output from the pool; Full draws straight.
                host.SetParameter(id, renderScale, static_cast<float>((f + round) % 4));
                host.SetTime(id, round + f / 30.0);
                output.BindForPlugin();
                if (!host.ProcessOpenGL(id, {input.Record()}, output.Framebuffer())) fail("frame");
                ++out.frames;
            }
            if (!host.ParameterDisplay(a, 16, &display) || display != "1.000000") fail("display text " + display);
        }
        host.Deinstantiate(round % 2 ? a : b);
        host.Deinstantiate(round % 2 ? b : a);
    }
    if (anchor) host.Deinstantiate(anchor);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const noxtest::GLObjectCounts after = noxtest::CountGLObjects();
    if (after != withHostObjects) {
        std::ostringstream os;
        os << "GL objects before: " << withHostObjects << "; after: " << after;
        fail(os.str());
    }
    input.Release();
    output.Release();
    if (noxtest::CountGLObjects() != before) fail("host objects left");
    for (const auto& v : host.Violations()) fail(v);
    fxhost::GLContext::ReleaseCurrent();
}

}  // namespace

TEST(PluginThreads, InstancesOnTwoContextsRunFromTwoThreadsAtOnce) {
    // Lines go to a folder that does not exist (the log never creates one, so nothing is written)
    // unless an earlier frame of this process already built the candidate list from the real
    // environment.
    const std::string documents = ::testing::TempDir() + "nox_threads_documents/";
    noxtest::ScopedEnv perf("FX_PERF", "1");
    noxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", documents.c_str());
    fxhost::GLContext first, second;
    std::string err;
    ASSERT_TRUE(first.Create(&err)) << err;
    ASSERT_TRUE(second.Create(&err)) << err;
    fxhost::GLContext::ReleaseCurrent();

    StartLine start(2);
    ThreadResult results[2];
    std::thread one(DriveContext, std::ref(first), std::ref(start), 3, std::ref(results[0]));
    std::thread two(DriveContext, std::ref(second), std::ref(start), 3, std::ref(results[1]));
    one.join();
    two.join();
    noxtest::PluginContext();  // the suite's context is current again for the next test
    for (const ThreadResult& r : results) {
        EXPECT_EQ(r.frames, 3 * 4 * 2);
        for (const auto& f : r.failures) ADD_FAILURE() << f;
    }
}
