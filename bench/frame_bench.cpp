// Frame cost and instantiation time of an FFGL plugin, loaded through the headless host exactly
// as fxhost loads it. GPU work is asynchronous, so every timed frame ends with glFinish before
// the clock is read. Instantiation is timed on a fresh GL context each round, so the "first"
// instance really compiles and the "second" shows what the program cache saves.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/FFGLHost.h"
#include "host/Frames.h"
#include "host/GLContext.h"
#include "host/Performer.h"
#include "platform/Platform.h"

namespace {

std::string PluginPath() {
    std::string path;
    if (platform::GetEnv("NOX_BENCH_PLUGIN", &path) && !path.empty()) return path;
    return NOX_BENCH_DEFAULT_PLUGIN;
}

double MsSince(std::int64_t start) { return (platform::MonotonicNs() - start) / 1e6; }

// Loaded plugin with its library initialised; skips the benchmark with a reason on failure.
bool Open(benchmark::State& state, fxhost::FFGLHost& host) {
    std::string err;
    if (!host.Load(PluginPath(), &err) || !host.Initialise()) {
        state.SkipWithError(("cannot load plugin: " + err).c_str());
        return false;
    }
    host.SetStateChecks(false);  // timed calls only; fxhost and the tests check state
    return true;
}

void BM_Frame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    fxhost::GLContext gl;
    std::string err;
    if (!gl.Create(&err)) return state.SkipWithError(("no GL context: " + err).c_str());
    fxhost::FFGLHost host;
    if (!Open(state, host)) return;
    // Eight moving pictures uploaded up front: the loop times the plugin, not the uploads.
    std::vector<fxhost::InputTexture> inputs(8);
    for (int i = 0; i < 8; ++i) inputs[i].Upload(fxhost::RenderPerformer(w, h, i / 30.0));
    fxhost::OutputTarget out;
    out.Create(w, h);
    out.BindForPlugin();
    FFInstanceID inst = host.Instantiate({0, 0, static_cast<FFUInt32>(w), static_cast<FFUInt32>(h)});
    if (!inst) return state.SkipWithError("instantiation failed");

    int frame = 0;
    auto render = [&]() {
        out.BindForPlugin();
        host.SetTime(inst, frame / 60.0);
        const bool ok = host.ProcessOpenGL(inst, {inputs[frame % 8].Record()}, out.Framebuffer());
        glFinish();
        ++frame;
        return ok;
    };
    for (int i = 0; i < 10; ++i) render();  // lazily created targets and programs
    for (auto _ : state) {
        const std::int64_t start = platform::MonotonicNs();
        if (!render()) {
            state.SkipWithError("FF_PROCESS_OPENGL failed");
            break;
        }
        state.SetIterationTime(MsSince(start) / 1000.0);
    }
    host.Deinstantiate(inst);
    for (auto& t : inputs) t.Release();
    out.Release();
    host.Deinitialise();
}
BENCHMARK(BM_Frame)->Args({640, 360})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Instantiate(benchmark::State& state) {
    fxhost::FFGLHost host;
    if (!Open(state, host)) return;
    double first = 0, second = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fxhost::GLContext gl;  // a new context: nothing compiled for it yet
        std::string err;
        if (!gl.Create(&err)) {
            state.SkipWithError(("no GL context: " + err).c_str());
            break;
        }
        const FFGLViewportStruct vp{0, 0, 1920, 1080};
        glFinish();
        std::int64_t start = platform::MonotonicNs();
        FFInstanceID a = host.Instantiate(vp);
        glFinish();
        const double firstMs = MsSince(start);
        start = platform::MonotonicNs();
        FFInstanceID b = host.Instantiate(vp);
        glFinish();
        const double secondMs = MsSince(start);
        if (!a || !b) {
            state.SkipWithError("instantiation failed");
            break;
        }
        state.SetIterationTime(firstMs / 1000.0);
        first += firstMs;
        second += secondMs;
        host.Deinstantiate(b);
        host.Deinstantiate(a);
        state.ResumeTiming();
    }
    if (state.iterations() > 0) {
        state.counters["first_ms"] = first / state.iterations();
        state.counters["second_ms"] = second / state.iterations();
        state.counters["second/first"] = first > 0 ? second / first : 0.0;
    }
    host.Deinitialise();
}
BENCHMARK(BM_Instantiate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    std::cout << "plugin: " << PluginPath() << "\n";
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
