// fxhost bench: milliseconds per frame and per instantiation; with --live, a scripted performance
// that turns every control in turn and reports the frames that pay for a change.
#include "tools/VerbSupport.h"

#include <GL/glew.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/FrameSource.h"
#include "host/Frames.h"

namespace fxhost {

namespace {

// Frames right after a change that may pay for it; the rest of the hold are the settled ones.
constexpr int kFirstFrames = 2;

double Percentile(std::vector<double> times, double q) {
    if (times.empty()) return 0.0;
    std::sort(times.begin(), times.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(times.size())));
    return times[std::min(times.size() - 1, rank > 0 ? rank - 1 : 0)];
}

double Median(std::vector<double> times) {
    if (times.empty()) return 0.0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Mesa's drivers keep compiled shaders on disk unless told not to; other drivers keep their own
// caches, which fxhost cannot see.
bool DriverCacheOn() {
    for (const char* name : {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"}) {
        std::string v;
        if (!platform::GetEnv(name, &v)) continue;
        for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (v == "1" || v == "true" || v == "yes") return false;
    }
    return true;
}

std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            out += e;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string Fixed(double v, int digits = 3) {
    char b[48];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

// The script of a live run: each step sets one parameter (or resizes the host) and is held.
struct LiveStep {
    std::string what;
    const ParamInfo* param = nullptr;  // null: the resize
    float value = 0.0f;
};

std::vector<LiveStep> LiveScript(const std::vector<ParamInfo>& params) {
    std::vector<LiveStep> steps;
    for (const ParamInfo& p : params) {
        if (!p.IsOption()) continue;
        for (std::size_t e = 0; e < p.elementValues.size(); ++e) {
            if (p.elementValues[e] == p.defaultValue) continue;
            steps.push_back({p.displayName + " = " + p.elementNames[e], &p, p.elementValues[e]});
        }
        std::string label = Num(p.defaultValue);
        for (std::size_t e = 0; e < p.elementValues.size(); ++e)
            if (p.elementValues[e] == p.defaultValue) label = p.elementNames[e];
        steps.push_back({p.displayName + " = " + label + " (back)", &p, p.defaultValue});
    }
    for (const ParamInfo& p : params) {
        if (p.IsOption() || p.IsText() || p.type == ffgl::FF_TYPE_EVENT || p.type == ffgl::FF_TYPE_BUFFER) continue;
        const float lo = std::min(p.min, p.max), hi = std::max(p.min, p.max);
        steps.push_back({p.displayName + " = " + Num(lo), &p, lo});
        steps.push_back({p.displayName + " = " + Num(hi), &p, hi});
        steps.push_back({p.displayName + " = " + Num(p.defaultValue) + " (back)", &p, p.defaultValue});
    }
    steps.push_back({"resize", nullptr, 0.0f});
    return steps;
}

void WriteLiveJson(std::ostream& out, const std::string& plugin, const std::string& renderer, int w, int h,
                   int warmup, int hold, const BenchResult& r) {
    out << "{\"plugin\": " << JsonText(plugin) << ", \"renderer\": " << JsonText(renderer) << ", \"size\": \"" << w
        << "x" << h << "\", \"driverShaderCache\": " << (r.driverCacheOn ? "\"on\"" : "\"off\"")
        << ", \"warmupFrames\": " << warmup << ", \"holdFrames\": " << hold << ",\n \"instantiateMs\": "
        << Fixed(r.firstInstantiateMs) << ", \"firstFrameMs\": " << Fixed(r.firstFrameMs)
        << ", \"warmupMedianMs\": " << Fixed(r.warmupMedianMs) << ", \"warmupMaxMs\": " << Fixed(r.warmupMaxMs)
        << ",\n \"frameMs\": {\"median\": " << Fixed(r.medianMs) << ", \"p95\": " << Fixed(r.p95Ms)
        << ", \"p99\": " << Fixed(r.p99Ms) << ", \"max\": " << Fixed(r.maxMs) << "},\n \"changes\": [";
    for (std::size_t i = 0; i < r.changes.size(); ++i) {
        const LiveChange& c = r.changes[i];
        out << (i ? ",\n  " : "\n  ") << "{\"change\": " << JsonText(c.what) << ", \"firstMs\": " << Fixed(c.firstMs)
            << ", \"settledMs\": " << Fixed(c.settledMs) << ", \"ratio\": " << Fixed(c.ratio) << "}";
    }
    out << "]}\n";
}

}  // namespace

Outcome RunBench(const BenchOptions& o, BenchResult* result, std::ostream& out, std::ostream& err) {
    LoadedPlugin p;
    ContextScope gl;
    std::vector<InputTexture> inputs;
    OutputTarget output;
    FFInstanceID first = nullptr, second = nullptr;
    std::vector<std::string> violations;
    std::string error;
    bool ok = false, badArgument = false;
    auto finish = [&]() {
        p.host.SetStateChecks(true);
        if (second) p.host.Deinstantiate(second);
        if (first) p.host.Deinstantiate(first);
        for (InputTexture& t : inputs) t.Release();
        output.Release();
        p.Close();
        Collect(p.host, violations, "shutdown");
        FFGLHost::TakeLogLines();
        const Outcome outcome = Conclude(ok, error, violations, err);
        return badArgument && outcome == Outcome::Failed ? Outcome::BadArgument : outcome;
    };
    auto fail = [&](std::string why) {
        error = std::move(why);
        return finish();
    };
    auto badArg = [&](std::string why) {
        badArgument = true;
        return fail(std::move(why));
    };
    const int warmup = o.warmup >= 0 ? o.warmup : (o.live ? 60 : 10);
    if (o.frames <= 0 || (o.live && o.hold < kFirstFrames + 1)) return fail("frame counts must be positive");
    // A report that cannot be written is found before the run, not after it.
    if (!o.json.empty()) {
        const std::filesystem::path folder = std::filesystem::path(o.json).parent_path();
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
            return badArg("--json " + o.json + ": no folder " + folder.string());
    }
    if (!p.Open(o.plugin, &error)) return finish();
    if (!gl.Ensure(&error)) return fail("no GL context: " + error);
    const int maxSide = DriverMaxSide();
    if (maxSide > 0 && (o.width > maxSide || o.height > maxSide))
        return badArg("--size " + std::to_string(o.width) + "x" + std::to_string(o.height) + ": expected sides up to " +
                      std::to_string(maxSide) + " (this driver's maximum)");
    std::unique_ptr<FrameSource> source = FrameSource::Open(o.input, o.width, o.height, &error);
    if (!source) return finish();
    // A short loop of distinct pictures, uploaded once, so the plugin sees motion while the
    // timed loop measures the plugin and not the host's uploads; or uploaded into one texture
    // before each frame, untimed, as a live host hands its input over.
    const int loop = source->Length() > 0 ? std::min(source->Length(), 8) : 8;
    std::vector<Image> pictures(static_cast<std::size_t>(loop));
    inputs.resize(o.uploadEveryFrame ? 1 : static_cast<std::size_t>(loop), InputTexture(o.inputTexture));
    for (int i = 0; i < loop; ++i) {
        if (!source->Frame(i, i / 30.0, &pictures[i], &error)) return finish();
        if (!inputs[o.uploadEveryFrame ? 0 : i].Upload(pictures[i], 0, 0, &error)) return finish();
    }
    if (!o.uploadEveryFrame) pictures.clear();
    if (!output.Create(o.width, o.height, &error)) return finish();
    const FFGLViewportStruct vp{0, 0, static_cast<FFUInt32>(o.width), static_cast<FFUInt32>(o.height)};
    const bool wantsTime = p.host.PluginCaps(ffgl::FF_CAP_SET_TIME) == ffgl::FF_TRUE;
    const int inputCount = p.Inputs();

    output.BindForPlugin();
    glFinish();
    std::int64_t start = platform::MonotonicNs();
    first = p.host.Instantiate(vp);
    glFinish();
    result->firstInstantiateMs = MsSince(start);
    if (!first) return fail("the plugin failed FF_INSTANTIATE_GL");
    if (!o.live) {
        start = platform::MonotonicNs();
        second = p.host.Instantiate(vp);
        glFinish();
        result->secondInstantiateMs = MsSince(start);
        if (!second) return fail("the plugin failed a second FF_INSTANTIATE_GL");
        p.host.Deinstantiate(second);
        second = nullptr;
    }
    Collect(p.host, violations, "instantiate");
    {
        std::vector<ParamInfo> named;
        if (p.host.QueryParameters(&named, first, &error)) p.params = std::move(named);
    }
    const int total = warmup + (o.live ? 0 : o.frames);
    Settings settings;
    if (!settings.Resolve(o.sets, p.params, &error)) return badArg(error);
    if (!settings.Apply(p.host, first, p.params, 0, total, &error)) return badArg(error);

    // One frame through the plugin, timed from its first call to the end of its GPU work.
    std::vector<FFGLTextureStruct*> records(static_cast<std::size_t>(inputCount), nullptr);
    int frameNumber = 0;
    auto runFrame = [&](bool checked, double* ms) {
        const int f = frameNumber++;
        p.host.SetStateChecks(checked);
        if (o.uploadEveryFrame && !inputs[0].Upload(pictures[static_cast<std::size_t>(f % loop)], 0, 0, &error))
            return false;
        for (auto& r : records) r = inputs[o.uploadEveryFrame ? 0 : static_cast<std::size_t>(f % loop)].Record();
        const double t = f / 60.0;
        if (f < total && !settings.Apply(p.host, first, p.params, f, total, &error)) return false;
        output.BindForPlugin();
        glFinish();
        const std::int64_t begin = platform::MonotonicNs();
        if (wantsTime) p.host.SetTime(first, t);
        p.host.SetBeatInfo(first, 120.0f, static_cast<float>(BarPhase(t, 120.0f)));
        const bool processed = p.host.ProcessOpenGL(first, records, output.Framebuffer());
        glFinish();
        *ms = MsSince(begin);
        Collect(p.host, violations, "frame " + std::to_string(f));
        if (!processed) error = "frame " + std::to_string(f) + ": the plugin failed FF_PROCESS_OPENGL";
        return processed;
    };

    const GLubyte* rendererText = glGetString(GL_RENDERER);
    const std::string renderer = rendererText ? reinterpret_cast<const char*>(rendererText) : "an unnamed GL driver";
    char line[256];
    if (!o.live) {
        std::vector<double> times;
        for (int f = 0; f < warmup + o.frames; ++f) {
            const bool timed = f >= warmup;
            double ms = 0;
            // Warm-up frames are checked; timed frames skip the host's state reads.
            if (!runFrame(!timed, &ms)) return finish();
            if (timed) times.push_back(ms);
        }
        std::sort(times.begin(), times.end());
        double sum = 0;
        for (double t : times) sum += t;
        result->frames = static_cast<int>(times.size());
        result->meanMs = sum / times.size();
        result->medianMs = times[times.size() / 2];
        result->p95Ms = Percentile(times, 0.95);
        result->minMs = times.front();
        result->maxMs = times.back();

        out << p.info.name << " at " << o.width << "x" << o.height << ", " << result->frames
            << " timed frames after " << warmup << " warm-up (glFinish each frame)\n";
        std::snprintf(line, sizeof line,
                      "  frame ms: mean %.3f  median %.3f  p95 %.3f  min %.3f  max %.3f  (%.1f fps)\n",
                      result->meanMs, result->medianMs, result->p95Ms, result->minMs, result->maxMs,
                      result->meanMs > 0 ? 1000.0 / result->meanMs : 0.0);
        out << line;
        std::snprintf(line, sizeof line, "  instantiate ms: first %.3f  second %.3f  (second/first %.3f)\n",
                      result->firstInstantiateMs, result->secondInstantiateMs,
                      result->firstInstantiateMs > 0 ? result->secondInstantiateMs / result->firstInstantiateMs
                                                     : 0.0);
        out << line;
        ok = true;
        return finish();
    }

    // --- The live run -----------------------------------------------------------------------------
    result->driverCacheOn = DriverCacheOn();
    std::vector<double> warm;
    for (int f = 0; f < std::max(1, warmup); ++f) {
        double ms = 0;
        if (!runFrame(true, &ms)) return finish();
        if (f == 0) result->firstFrameMs = ms;
        else warm.push_back(ms);
    }
    result->warmupMedianMs = Median(warm);
    result->warmupMaxMs = warm.empty() ? 0.0 : *std::max_element(warm.begin(), warm.end());

    std::vector<double> all;
    int width = o.width, height = o.height;
    for (LiveStep& step : LiveScript(p.params)) {
        if (step.param) {
            if (!p.host.SetParameter(first, step.param->index, step.value))
                return fail(step.what + ": the plugin refused the value");
        } else {
            // The host's output shrinks to three quarters, as when a preview window is resized.
            width = std::max(16, o.width * 3 / 4);
            height = std::max(16, o.height * 3 / 4);
            if (!output.Create(width, height, &error)) return finish();
            const FFGLViewportStruct resized{0, 0, static_cast<FFUInt32>(width), static_cast<FFUInt32>(height)};
            if (!p.host.Resize(first, resized)) return fail("the plugin failed FF_RESIZE");
            step.what = "resize to " + std::to_string(width) + "x" + std::to_string(height);
        }
        std::vector<double> held;
        for (int f = 0; f < o.hold; ++f) {
            double ms = 0;
            if (!runFrame(false, &ms)) return finish();
            held.push_back(ms);
            all.push_back(ms);
        }
        LiveChange c;
        c.what = step.what;
        c.firstMs = *std::max_element(held.begin(), held.begin() + kFirstFrames);
        c.settledMs = Median(std::vector<double>(held.begin() + kFirstFrames, held.end()));
        c.ratio = c.settledMs > 0 ? c.firstMs / c.settledMs : 0.0;
        result->changes.push_back(c);
    }
    result->frames = static_cast<int>(all.size());
    result->medianMs = Median(all);
    result->p95Ms = Percentile(all, 0.95);
    result->p99Ms = Percentile(all, 0.99);
    result->maxMs = *std::max_element(all.begin(), all.end());

    out << p.info.name << " live at " << o.width << "x" << o.height << " on " << renderer << ", driver shader cache "
        << (result->driverCacheOn ? "on" : "off") << "; " << result->changes.size() << " changes, each held "
        << o.hold << " frames, after " << warmup << " warm-up frames (glFinish each frame)\n";
    std::snprintf(line, sizeof line,
                  "  instantiate %.1f ms, first frame %.1f ms; warm-up frames: median %.1f ms, worst %.1f ms "
                  "(%.2fx)\n",
                  result->firstInstantiateMs, result->firstFrameMs, result->warmupMedianMs, result->warmupMaxMs,
                  result->warmupMedianMs > 0 ? result->warmupMaxMs / result->warmupMedianMs : 0.0);
    out << line;
    out << "  change: worst of the first " << kFirstFrames << " frames / median of the settled frames\n";
    const LiveChange* worst = nullptr;
    for (const LiveChange& c : result->changes) {
        std::snprintf(line, sizeof line, "  %-34s %6.2fx  (%.1f / %.1f ms)\n", c.what.c_str(), c.ratio, c.firstMs,
                      c.settledMs);
        out << line;
        if (!worst || c.ratio > worst->ratio) worst = &c;
    }
    std::snprintf(line, sizeof line, "  frame ms after the warm-up: median %.1f  p95 %.1f  p99 %.1f  max %.1f\n",
                  result->medianMs, result->p95Ms, result->p99Ms, result->maxMs);
    out << line;
    if (worst) out << "  worst change: " << worst->what << " (" << Fixed(worst->ratio, 2) << "x)\n";
    if (!o.json.empty()) {
        std::ofstream json(o.json, std::ios::binary);
        WriteLiveJson(json, p.info.name, renderer, o.width, o.height, warmup, o.hold, *result);
        if (!json) return fail("cannot write " + o.json);
    }
    ok = true;
    return finish();
}

}  // namespace fxhost
