// fxhost bench: milliseconds per frame and per instantiation, and the frame in copies: every frame
// of the plugin is followed by a plain copy of the same input into the same framebuffer, timed the
// same way, so the floor any host pays is measured in the same run as the frame. With --live, a
// scripted performance that turns every control in turn and reports the frames that pay for a
// change. Under FX_STAGE_COUNTS the frames and copies also close callgrind counts
// (diagnostics/StageCounts.h, bench/callgrind_frames).
#include "tools/VerbSupport.h"

#include <GL/glew.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>

#include "diagnostics/StageCounts.h"
#include "host/FrameSource.h"
#include "host/Frames.h"
#include "host/GLCalls.h"
#include "host/GLState.h"
#include "host/PluginWatch.h"
#include "host/Process.h"

namespace fxhost {

namespace {

// Frames right after a change that may pay for it; the rest of the hold are the settled ones.
constexpr int kFirstFrames = 2;

// Nearest-rank percentile: the smallest sample with at least a share q of the samples at or below
// it, so the result is a time that was measured and not an interpolation. With 30 samples and q =
// 0.95 the rank is ceil(28.5) = 29, which is index 28. The vector is taken by value, so sorting it
// leaves the caller's order alone.
double Percentile(std::vector<double> times, double q) {
    if (times.empty()) return 0.0;
    std::sort(times.begin(), times.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(times.size())));
    // The two clamps keep the index in range: q = 0 gives rank 0 and would wrap below zero, and
    // rounding could push a q near 1 past the end.
    return times[std::min(times.size() - 1, rank > 0 ? rank - 1 : 0)];
}

// With an even count this takes the upper of the two middle values and does not average them: {1,
// 2, 3, 4} gives 3. An empty list gives 0, which the warm-up report relies on when it has no
// frames to summarise.
double Median(std::vector<double> times) {
    if (times.empty()) return 0.0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Mesa's drivers keep compiled shaders on disk unless told not to; other drivers keep their own
// caches, which fxhost cannot see.
bool DriverCacheOn() {
    // One variable with an affirmative value is enough to report the cache as off. An unset
    // variable or another value, such as "0", moves on to the next name. Lower-casing first makes
    // "TRUE" count like "true".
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
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and be escaped as a control character.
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

// The floor: the input texture drawn over the whole framebuffer by a pass-through program, as a
// host draws a layer and as an effect that changes nothing would. One triangle covers the target;
// maxUV keeps the sampling inside the picture of a padded input.
class CopyPass {
public:
    bool Create(std::string* error) {
        // The corners come from gl_VertexID alone, so no vertex buffer is needed. IDs 0, 1 and 2
        // give (0,0), (2,0) and (0,2), in clip space (-1,-1), (3,-1) and (-1,3): a triangle that
        // reaches past the target on two sides and covers all of it. At the target's far corner
        // the interpolated corner is (1,1), so uv is exactly maxUV.
        static const char* const kVertex =
            "#version 410 core\n"
            "uniform vec2 maxUV;\n"
            "out vec2 uv;\n"
            "void main() {\n"
            "    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
            "    uv = corner * maxUV;\n"
            "    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);\n"
            "}\n";
        static const char* const kFragment =
            "#version 410 core\n"
            "uniform sampler2D picture;\n"
            "in vec2 uv;\n"
            "out vec4 fragColor;\n"
            "void main() { fragColor = texture(picture, uv); }\n";
        // Stage does not look at the compile status. A stage that did not compile makes the link
        // fail, so the link check below catches both cases.
        const GLuint vs = Stage(GL_VERTEX_SHADER, kVertex), fs = Stage(GL_FRAGMENT_SHADER, kFragment);
        program_ = glCreateProgram();
        glAttachShader(program_, vs);
        glAttachShader(program_, fs);
        glLinkProgram(program_);
        // Attached shaders are only marked for deletion here; GL frees them once the program is
        // deleted. On a failed link program_ keeps its name, and Release deletes it.
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint linked = GL_FALSE;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        if (!linked) {
            char log[1024] = {};
            glGetProgramInfoLog(program_, sizeof log, nullptr, log);
            *error = std::string("the copy program did not build: ") + log;
            return false;
        }
        maxUV_ = glGetUniformLocation(program_, "maxUV");
        picture_ = glGetUniformLocation(program_, "picture");
        // The vertex array stays empty, but a core profile refuses to draw unless one is bound.
        glGenVertexArrays(1, &vao_);
        return true;
    }

    // Draws into the bound framebuffer and viewport; the caller restores the state around it.
    void Draw(InputTexture& input) const {
        // The picture may fill only part of its texture. A 1920x1080 picture in a 2048x2048
        // texture gives maxUV = (0.9375, 0.527), so the padding is never stretched into the copy.
        const FFGLTextureStruct& t = *input.Record();
        glUseProgram(program_);
        glUniform2f(maxUV_, static_cast<float>(t.Width) / static_cast<float>(t.HardwareWidth),
                    static_cast<float>(t.Height) / static_cast<float>(t.HardwareHeight));
        // The sampler reads unit 0, so the texture has to be bound with unit 0 active, whichever
        // unit the plugin left selected.
        glUniform1i(picture_, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, t.Handle);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

    // Makes no GL call for names that are still 0, so RunBench's cleanup can call it before a
    // context or the program exists. Zeroing the names makes a second call do nothing.
    void Release() {
        if (program_) glDeleteProgram(program_);
        if (vao_) glDeleteVertexArrays(1, &vao_);
        program_ = vao_ = 0;
    }

private:
    static GLuint Stage(GLenum type, const char* text) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        return shader;
    }

    GLuint program_ = 0, vao_ = 0;
    GLint maxUV_ = -1, picture_ = -1;
};

// Expresses a frame time as a number of plain copies: 6 ms against a 0.5 ms copy is 12. A copy
// time of 0 gives 0 instead of a division by zero.
double Copies(double frameMs, double copyMs) { return copyMs > 0 ? frameMs / copyMs : 0.0; }

// The script of a live run: each step sets one parameter (or resizes the host) and is held.
struct LiveStep {
    // Doubles as the label in the report. RunBench overwrites the one of the resize step once it
    // knows the new size.
    std::string what;
    const ParamInfo* param = nullptr;  // null: the resize
    float value = 0.0f;
};

// Builds the steps so that each control is back at its default before the next one moves, which
// lets a slow frame be blamed on one change. The steps hold pointers into params, so that vector
// must neither be reassigned nor resized while they are in use.
std::vector<LiveStep> LiveScript(const std::vector<ParamInfo>& params) {
    std::vector<LiveStep> steps;
    for (const ParamInfo& p : params) {
        if (!p.IsOption()) continue;
        // The default element is skipped, since choosing it would change nothing at this point. An
        // option with three elements, one of them the default, yields two changes and the step
        // back.
        for (std::size_t e = 0; e < p.elementValues.size(); ++e) {
            if (p.elementValues[e] == p.defaultValue) continue;
            steps.push_back({p.displayName + " = " + p.elementNames[e], &p, p.elementValues[e]});
        }
        // The number is the fallback label for a default that matches none of the elements.
        std::string label = Num(p.defaultValue);
        for (std::size_t e = 0; e < p.elementValues.size(); ++e)
            if (p.elementValues[e] == p.defaultValue) label = p.elementNames[e];
        steps.push_back({p.displayName + " = " + label + " (back)", &p, p.defaultValue});
    }
    for (const ParamInfo& p : params) {
        // Options were handled above; text, event and buffer parameters have no low and high end
        // to sweep between.
        if (p.IsOption() || p.IsText() || p.type == ffgl::FF_TYPE_EVENT || p.type == ffgl::FF_TYPE_BUFFER) continue;
        // A parameter may declare its range the other way round: min 1 and max 0 still give the
        // steps low 0, then high 1.
        const float lo = std::min(p.min, p.max), hi = std::max(p.min, p.max);
        steps.push_back({p.displayName + " = " + Num(lo), &p, lo});
        steps.push_back({p.displayName + " = " + Num(hi), &p, hi});
        steps.push_back({p.displayName + " = " + Num(p.defaultValue) + " (back)", &p, p.defaultValue});
    }
    // The resize comes last because the output stays at the smaller size afterwards; earlier, it
    // would change the frame cost of the steps that follow.
    steps.push_back({"resize", nullptr, 0.0f});
    return steps;
}

// ---------------------------------------------------------------------------------------------
// The first frames against the steady ones

// How many frames from the first the early figures look at, and the run of frames whose median
// must stay near the steady cost.
constexpr int kEarlyFrames = 60;
constexpr int kSettleRun = 5;
constexpr double kSettledWithin = 1.25;

// `series` holds every frame from the first; `steady` is the cost the run settles at.
void EarlyFigures(const std::vector<double>& series, double steady, BenchResult* r) {
    r->steadyMs = steady;
    r->firstFrameMs = series.empty() ? 0.0 : series[0];
    r->dearestEarlyMs = 0;
    r->lastEarlyFrame = std::min<int>(kEarlyFrames, static_cast<int>(series.size()));
    for (int f = 1; f < r->lastEarlyFrame; ++f)
        if (series[f] > r->dearestEarlyMs) {
            r->dearestEarlyMs = series[f];
            r->dearestEarlyFrame = f + 1;
        }
    // The last run of frames that is dear on the whole: the settled cost holds after it.
    r->settledFrom = 1;
    for (std::size_t f = 0; f + kSettleRun <= series.size(); ++f) {
        const double m = Median(std::vector<double>(series.begin() + f, series.begin() + f + kSettleRun));
        if (m > kSettledWithin * steady) r->settledFrom = static_cast<int>(f) + 2;
    }
}

double InSteady(double ms, double steady) { return steady > 0 ? ms / steady : 0.0; }

std::string EarlyLine(const BenchResult& r) {
    char line[320];
    std::snprintf(line, sizeof line,
                  "  first frames: frame 1 %.1f ms (%.1fx steady); dearest of frames 2 to %d: frame %d, %.1f ms "
                  "(%.1fx); settled from frame %d (every %d frames in a row within %.2fx); steady %.3f ms\n",
                  r.firstFrameMs, InSteady(r.firstFrameMs, r.steadyMs), r.lastEarlyFrame, r.dearestEarlyFrame,
                  r.dearestEarlyMs, InSteady(r.dearestEarlyMs, r.steadyMs), r.settledFrom, kSettleRun, kSettledWithin,
                  r.steadyMs);
    return line;
}

std::string EarlyJson(const BenchResult& r) {
    return "\"steadyMs\": " + Fixed(r.steadyMs) + ", \"firstFrameInSteady\": " + Fixed(InSteady(r.firstFrameMs, r.steadyMs), 2) +
           ", \"dearestEarly\": {\"frame\": " + std::to_string(r.dearestEarlyFrame) + ", \"ms\": " + Fixed(r.dearestEarlyMs) +
           ", \"inSteady\": " + Fixed(InSteady(r.dearestEarlyMs, r.steadyMs), 2) + ", \"ofFrames\": \"2.." +
           std::to_string(r.lastEarlyFrame) + "\"}, \"settledFrom\": " + std::to_string(r.settledFrom);
}

void WriteLiveJson(std::ostream& out, const std::string& plugin, const std::string& renderer, int w, int h,
                   int warmup, int hold, const std::string& cache, const BenchResult& r) {
    out << "{\"plugin\": " << JsonText(plugin) << ", \"renderer\": " << JsonText(renderer) << ", \"size\": \"" << w
        << "x" << h << "\", \"driverShaderCache\": " << (r.driverCacheOn ? "\"on\"" : "\"off\"")
        << ", \"driverCache\": " << JsonText(cache) << ", " << EarlyJson(r)
        << ", \"warmupFrames\": " << warmup << ", \"holdFrames\": " << hold << ",\n \"instantiateMs\": "
        << Fixed(r.firstInstantiateMs) << ", \"firstFrameMs\": " << Fixed(r.firstFrameMs)
        << ", \"warmupMedianMs\": " << Fixed(r.warmupMedianMs) << ", \"warmupMaxMs\": " << Fixed(r.warmupMaxMs)
        << ",\n \"frameMs\": {\"median\": " << Fixed(r.medianMs) << ", \"p95\": " << Fixed(r.p95Ms)
        << ", \"p99\": " << Fixed(r.p99Ms) << ", \"max\": " << Fixed(r.maxMs) << "}, \"copyMs\": {\"median\": "
        << Fixed(r.copyMedianMs) << "}, \"frameCopies\": " << Fixed(r.frameCopies, 1) << ",\n \"changes\": [";
    for (std::size_t i = 0; i < r.changes.size(); ++i) {
        const LiveChange& c = r.changes[i];
        out << (i ? ",\n  " : "\n  ") << "{\"change\": " << JsonText(c.what) << ", \"firstMs\": " << Fixed(c.firstMs)
            << ", \"settledMs\": " << Fixed(c.settledMs) << ", \"ratio\": " << Fixed(c.ratio)
            << ", \"settledCopies\": " << Fixed(c.settledCopies, 1) << "}";
    }
    out << "]}\n";
}

void WriteBenchJson(std::ostream& out, const std::string& plugin, const std::string& renderer, int w, int h,
                    int warmup, const std::string& cache, const BenchResult& r) {
    out << "{\"plugin\": " << JsonText(plugin) << ", \"renderer\": " << JsonText(renderer) << ", \"size\": \"" << w
        << "x" << h << "\", \"warmupFrames\": " << warmup << ", \"frames\": " << r.frames
        << ",\n \"instantiateMs\": {\"first\": " << Fixed(r.firstInstantiateMs)
        << ", \"second\": " << Fixed(r.secondInstantiateMs) << "},\n \"frameMs\": {\"mean\": " << Fixed(r.meanMs)
        << ", \"median\": " << Fixed(r.medianMs) << ", \"p95\": " << Fixed(r.p95Ms) << ", \"min\": " << Fixed(r.minMs)
        << ", \"max\": " << Fixed(r.maxMs) << "},\n \"copyMs\": {\"mean\": " << Fixed(r.copyMeanMs)
        << ", \"median\": " << Fixed(r.copyMedianMs) << ", \"p95\": " << Fixed(r.copyP95Ms)
        << ", \"min\": " << Fixed(r.copyMinMs) << ", \"max\": " << Fixed(r.copyMaxMs)
        << "},\n \"frameCopies\": " << Fixed(r.frameCopies, 1) << ",\n \"driverCache\": " << JsonText(cache)
        << ", \"driverShaderCache\": " << (DriverCacheOn() ? "\"on\"" : "\"off\"")
        << ", \"firstFrameMs\": " << Fixed(r.firstFrameMs) << ", " << EarlyJson(r) << ",\n \"steadyFrame\": ";
    if (r.countedFrames)
        out << "{\"glCalls\": " << Fixed(r.glCalls, 1) << ", \"draws\": " << Fixed(r.draws, 1)
            << ", \"stateQueries\": " << Fixed(r.stateQueries, 1) << ", \"errorPolls\": " << Fixed(r.errorPolls, 1)
            << ", \"allocations\": " << Fixed(r.allocations, 1) << ", \"allocatedBytes\": " << Fixed(r.allocatedBytes, 0)
            << ", \"countedFrames\": " << r.countedFrames << "}";
    else
        out << "null";
    out << ",\n \"noopDriver\": ";
    if (r.noopMs > 0)
        out << "{\"frameMs\": " << Fixed(r.noopMs) << ", \"copyMs\": " << Fixed(r.noopCopyMs)
            << ", \"frameCopies\": " << Fixed(Copies(r.noopMs, r.noopCopyMs), 1) << "}";
    else
        out << "null";
    out << "}\n";
}


// ---------------------------------------------------------------------------------------------
// Runs in a child process: the driver's shader cache in a chosen state, Mesa's no-op driver

// Set for a child run that is in the cache state it was asked for.
constexpr char kCacheStateVariable[] = "FXHOST_DRIVER_CACHE";

bool InCacheState(const std::string& state) {
    std::string v;
    return platform::GetEnv(kCacheStateVariable, &v) && v == state;
}

std::string CacheLabel(const std::string& state) {
    if (state == "empty") return "empty (a fresh cache folder)";
    if (state == "off") return "off";
    if (state == "warm") return "warm (a folder a first run filled)";
    return DriverCacheOn() ? "on, as the environment has it" : "off, as the environment has it";
}

// This program's bench verb once more, on the same plugin with `arguments`, with `environment`
// put over this process's: its exit code, standard output and error output.
struct SelfRun {
    int code = -1;
    std::string out, err, lastErrorLine;
};
bool RunSelf(const BenchOptions& o, const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
             SelfRun* run, std::string* error) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        *error = "fxhost cannot run itself again here (a Linux build is needed)";
        return false;
    }
    std::vector<std::string> argv = {self.string(), "bench", o.plugin};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child;
    if (!child.Start(argv, false, true, error, environment)) return false;
    char buffer[4096];
    for (;;) {
        const std::size_t n = child.Read(buffer, sizeof buffer);
        run->out.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    run->code = child.Wait();
    run->err = child.ErrorOutput();
    run->lastErrorLine = child.LastErrorLine();
    return true;
}

// A folder of its own under the temporary folder, made here (never one that was there).
bool FreshFolder(std::filesystem::path* folder, std::string* error) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; !ec && attempt < 100; ++attempt) {
        *folder = base / ("fxhost-shader-cache-" + std::to_string(platform::MonotonicNs()) + "-" + std::to_string(attempt));
        if (std::filesystem::create_directory(*folder, ec)) return true;
    }
    *error = "cannot make a fresh shader cache folder" + (ec ? ": " + ec.message() : std::string());
    return false;
}

// The run in a child process whose driver sees the cache in `o.driverCache`'s state. Mesa reads
// its cache variables when the driver loads, before any context: hence a child of its own.
Outcome RunInCacheState(const BenchOptions& o, std::ostream& out, std::ostream& err) {
    std::string error;
    std::vector<std::string> environment = {std::string(kCacheStateVariable) + "=" + o.driverCache};
    std::filesystem::path folder;
    if (o.driverCache == "off") {
        environment.insert(environment.end(), {"MESA_SHADER_CACHE_DISABLE=true", "MESA_GLSL_CACHE_DISABLE=true"});
    } else {
        if (!FreshFolder(&folder, &error)) return Conclude(false, error, {}, err);
        environment.insert(environment.end(), {"MESA_SHADER_CACHE_DISABLE=false", "MESA_GLSL_CACHE_DISABLE=false",
                                               "MESA_SHADER_CACHE_DIR=" + folder.string()});
    }
    SelfRun run;
    bool started = true;
    if (o.driverCache == "warm") {
        // The first run fills the folder and is not reported; the second is the user's.
        std::vector<std::string> first = o.arguments;
        first.insert(first.end(), {"--noop-frame", "no", "--quiet"});
        started = RunSelf(o, first, environment, &run, &error);
        if (started && run.code != 0) {
            error = "the run that fills the cache failed: " + run.lastErrorLine;
            started = false;
        }
        run = SelfRun();
    }
    if (started) started = RunSelf(o, o.arguments, environment, &run, &error);
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    if (!started) return Conclude(false, error, {}, err);
    out << run.out;
    err << run.err;
    return run.code == 0 ? Outcome::Ok : run.code == 2 ? Outcome::BadArgument : run.code == 3 ? Outcome::StateViolations
                                                                                         : Outcome::Failed;
}

// The number after "key": in a JSON text, after `from` when given; false when absent.
bool JsonField(const std::string& json, const std::string& from, const std::string& key, double* value) {
    std::size_t at = json.find("\"" + from + "\"");
    if (at == std::string::npos) return false;
    at = json.find("\"" + key + "\":", at);
    if (at == std::string::npos) return false;
    return std::sscanf(json.c_str() + at + key.size() + 3, "%lf", value) == 1;
}

// The plain bench once more under Mesa's no-op driver, which takes every GL call and draws
// nothing: what is left is the CPU side of the frame and of the copy.
void MeasureNoop(const BenchOptions& o, int warmup, BenchResult* r) {
    std::filesystem::path folder;
    std::string error;
    if (!FreshFolder(&folder, &error)) {
        r->noopWhyNot = error;
        return;
    }
    const std::string json = (folder / "noop.json").string();
    std::vector<std::string> arguments = o.arguments;
    // The plugin's warm-up still compiles under the no-op driver: give it the frames to finish.
    arguments.insert(arguments.end(), {"--noop-frame", "no", "--count-calls", "no", "--driver-cache", "as-is",
                                       "--quiet", "--json", json, "--warmup", std::to_string(std::max(warmup, 60))});
    SelfRun run;
    if (!RunSelf(o, arguments, {"GALLIUM_NOOP=1"}, &run, &error)) {
        r->noopWhyNot = error;
    } else if (run.code != 0) {
        r->noopWhyNot = "the run failed: " + run.lastErrorLine;
    } else {
        std::ifstream in(json, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!JsonField(text, "frameMs", "median", &r->noopMs) || !JsonField(text, "copyMs", "median", &r->noopCopyMs))
            r->noopWhyNot = "the run wrote no figures";
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace

Outcome RunBench(const BenchOptions& o, BenchResult* result, std::ostream& out, std::ostream& err) {
    if (o.driverCache != "as-is" && !InCacheState(o.driverCache)) return RunInCacheState(o, out, err);
    LoadedPlugin p;
    ContextScope gl;
    std::vector<InputTexture> inputs;
    OutputTarget output;
    CopyPass copy;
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
        copy.Release();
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
    // Before the plugin's first instance, so every GL function it reaches is counted.
    std::string unwatched = "--count-calls no";
    const bool watched = o.countCalls && InstallWatch(p.host, &unwatched);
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
    if (!copy.Create(&error)) return finish();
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
        zirod::CloseStageCount("fxhost idle");
        const std::int64_t begin = platform::MonotonicNs();
        if (wantsTime) p.host.SetTime(first, t);
        p.host.SetBeatInfo(first, 120.0f, static_cast<float>(BarPhase(t, 120.0f)));
        const bool processed = p.host.ProcessOpenGL(first, records, output.Framebuffer());
        glFinish();
        *ms = MsSince(begin);
        zirod::CloseStageCount("fxhost frame");
        Collect(p.host, violations, "frame " + std::to_string(f));
        if (!processed) error = "frame " + std::to_string(f) + ": the plugin failed FF_PROCESS_OPENGL";
        return processed;
    };
    // The copy of the picture the last frame got, into the same framebuffer after the same clear.
    auto runCopy = [&](double* ms) {
        output.BindForPlugin();
        const GLStateSnapshot state = GLStateSnapshot::Capture();
        glFinish();
        zirod::CloseStageCount("fxhost idle");
        const std::int64_t begin = platform::MonotonicNs();
        // Uploaded every frame, the one texture holds the picture the last frame got.
        copy.Draw(inputs[o.uploadEveryFrame ? 0 : static_cast<std::size_t>((frameNumber - 1) % loop)]);
        glFinish();
        *ms = MsSince(begin);
        zirod::CloseStageCount("fxhost copy");
        state.Restore();
    };
    // Under FX_STAGE_COUNTS the timed frames are finished at every stage boundary and their times
    // are those of the counting run, not the plugin's.
    const bool counting = zirod::StageCountsEnabled();

    const GLubyte* rendererText = glGetString(GL_RENDERER);
    const std::string renderer = rendererText ? reinterpret_cast<const char*>(rendererText) : "an unnamed GL driver";
    char line[256];
    const std::string cacheLabel = CacheLabel(o.driverCache);
    if (!o.live) {
        std::vector<double> times, copies, series;
        for (int f = 0; f < warmup + o.frames; ++f) {
            const bool timed = f >= warmup;
            if (f == warmup) zirod::StartStageCounts("fxhost warm-up");
            double ms = 0, copyMs = 0;
            // Warm-up frames are checked; timed frames skip the host's state reads.
            if (!runFrame(!timed, &ms)) return finish();
            runCopy(&copyMs);
            series.push_back(ms);
            if (timed) {
                times.push_back(ms);
                copies.push_back(copyMs);
            }
        }
        // The calls of steady frames, counted in frames of their own after the timed ones: the
        // allocation count walks the stack, which the timed frames must not pay for.
        if (watched) {
            const WatchCounts before = ReadWatch();
            CountAllocations(true);
            constexpr int kCounted = 10;
            for (int f = 0; f < kCounted; ++f) {
                double ms = 0, copyMs = 0;
                if (!runFrame(false, &ms)) {
                    CountAllocations(false);
                    return finish();
                }
                runCopy(&copyMs);
            }
            CountAllocations(false);
            const WatchCounts after = ReadWatch();
            result->countedFrames = kCounted;
            result->glCalls = static_cast<double>(after.glCalls - before.glCalls) / kCounted;
            result->allocations = static_cast<double>(after.allocations - before.allocations) / kCounted;
            result->allocatedBytes = static_cast<double>(after.bytes - before.bytes) / kCounted;
            for (const auto& f : after.perFunction) {
                const auto was = before.perFunction.find(f.first);
                const double n = static_cast<double>(f.second - (was == before.perFunction.end() ? 0 : was->second)) / kCounted;
                if (IsDraw(f.first)) result->draws += n;
                if (IsStateQuery(f.first)) result->stateQueries += n;
                if (IsErrorPoll(f.first)) result->errorPolls += n;
            }
        }
        std::sort(times.begin(), times.end());
        std::sort(copies.begin(), copies.end());
        double sum = 0, copySum = 0;
        for (double t : times) sum += t;
        for (double t : copies) copySum += t;
        result->frames = static_cast<int>(times.size());
        result->meanMs = sum / times.size();
        result->medianMs = times[times.size() / 2];
        result->p95Ms = Percentile(times, 0.95);
        result->minMs = times.front();
        result->maxMs = times.back();
        result->copyMeanMs = copySum / copies.size();
        result->copyMedianMs = copies[copies.size() / 2];
        result->copyP95Ms = Percentile(copies, 0.95);
        result->copyMinMs = copies.front();
        result->copyMaxMs = copies.back();
        // Medians: one frame the machine stalled, or one copy it did not, moves neither.
        result->frameCopies = Copies(result->medianMs, result->copyMedianMs);
        EarlyFigures(series, result->medianMs, result);
        if (o.noopFrame) {
            const GLubyte* version = glGetString(GL_VERSION);
            if (!version || !std::strstr(reinterpret_cast<const char*>(version), "Mesa"))
                result->noopWhyNot = "not offered by this driver (Mesa's drivers have it)";
            else
                MeasureNoop(o, warmup, result);
        }

        out << p.info.name << " at " << o.width << "x" << o.height << ", " << result->frames
            << " timed frames after " << warmup << " warm-up (glFinish each frame)\n";
        std::snprintf(line, sizeof line,
                      "  frame ms: mean %.3f  median %.3f  p95 %.3f  min %.3f  max %.3f  (%.1f fps)\n",
                      result->meanMs, result->medianMs, result->p95Ms, result->minMs, result->maxMs,
                      result->meanMs > 0 ? 1000.0 / result->meanMs : 0.0);
        out << line;
        std::snprintf(line, sizeof line, "  copy ms:  mean %.3f  median %.3f  p95 %.3f  min %.3f  max %.3f\n",
                      result->copyMeanMs, result->copyMedianMs, result->copyP95Ms, result->copyMinMs,
                      result->copyMaxMs);
        out << line;
        std::snprintf(line, sizeof line,
                      "  frame = %.1f copies  (median frame / median copy: the input drawn into the same "
                      "framebuffer after each frame)\n",
                      result->frameCopies);
        out << line;
        std::snprintf(line, sizeof line, "  instantiate ms: first %.3f  second %.3f  (second/first %.3f)\n",
                      result->firstInstantiateMs, result->secondInstantiateMs,
                      result->firstInstantiateMs > 0 ? result->secondInstantiateMs / result->firstInstantiateMs
                                                     : 0.0);
        out << line;
        out << "  driver shader cache: " << cacheLabel << "\n" << EarlyLine(*result);
        if (result->countedFrames) {
            std::snprintf(line, sizeof line,
                          "  steady frame: %.1f GL calls, %.1f draws, %.1f state queries, %.1f glGetError, %.1f heap "
                          "allocations (%.0f bytes)  (%d frames counted after the timed ones)\n",
                          result->glCalls, result->draws, result->stateQueries, result->errorPolls, result->allocations,
                          result->allocatedBytes, result->countedFrames);
            out << line;
        } else {
            out << "  steady frame: calls not counted (" << unwatched << ")\n";
        }
        if (result->noopMs > 0) {
            std::snprintf(line, sizeof line,
                          "  no-op driver (GALLIUM_NOOP=1, the CPU side alone): frame %.3f ms, copy %.3f ms (frame = "
                          "%.1f copies)\n",
                          result->noopMs, result->noopCopyMs, Copies(result->noopMs, result->noopCopyMs));
            out << line;
        } else if (o.noopFrame) {
            out << "  no-op driver frame: not measured: " << result->noopWhyNot << "\n";
        }
        if (counting)
            out << "  FX_STAGE_COUNTS: every stage, frame and copy finished apart"
                << (zirod::UnderCallgrind() ? " and counted by callgrind" : " (not under callgrind: nothing counted)")
                << "; these times are not the plugin's\n";
        if (!o.json.empty()) {
            std::ofstream json(o.json, std::ios::binary);
            WriteBenchJson(json, p.info.name, renderer, o.width, o.height, warmup, o.driverCache, *result);
            if (!json) return fail("cannot write " + o.json);
        }
        ok = true;
        return finish();
    }

    // --- The live run -----------------------------------------------------------------------------
    result->driverCacheOn = DriverCacheOn();
    std::vector<double> warm;
    for (int f = 0; f < std::max(1, warmup); ++f) {
        double ms = 0, copyMs = 0;
        if (!runFrame(true, &ms)) return finish();
        runCopy(&copyMs);
        if (f == 0) result->firstFrameMs = ms;
        else warm.push_back(ms);
    }
    result->warmupMedianMs = Median(warm);
    result->warmupMaxMs = warm.empty() ? 0.0 : *std::max_element(warm.begin(), warm.end());
    {
        // Steady: the last third of the warm-up, before the first change.
        std::vector<double> series = {result->firstFrameMs};
        series.insert(series.end(), warm.begin(), warm.end());
        const std::size_t from = std::max<std::size_t>(1, series.size() * 2 / 3);
        EarlyFigures(series, Median(std::vector<double>(series.begin() + std::min(from, series.size() - 1), series.end())),
                     result);
    }

    std::vector<double> all, allCopies;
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
        std::vector<double> held, heldCopies;
        for (int f = 0; f < o.hold; ++f) {
            double ms = 0, copyMs = 0;
            if (!runFrame(false, &ms)) return finish();
            runCopy(&copyMs);
            held.push_back(ms);
            all.push_back(ms);
            heldCopies.push_back(copyMs);
            allCopies.push_back(copyMs);
        }
        LiveChange c;
        c.what = step.what;
        c.firstMs = *std::max_element(held.begin(), held.begin() + kFirstFrames);
        c.settledMs = Median(std::vector<double>(held.begin() + kFirstFrames, held.end()));
        c.ratio = c.settledMs > 0 ? c.firstMs / c.settledMs : 0.0;
        // Against the copies of the same frames: a resize changes what a copy costs too.
        c.settledCopies =
            Copies(c.settledMs, Median(std::vector<double>(heldCopies.begin() + kFirstFrames, heldCopies.end())));
        result->changes.push_back(c);
    }
    result->frames = static_cast<int>(all.size());
    result->medianMs = Median(all);
    result->p95Ms = Percentile(all, 0.95);
    result->p99Ms = Percentile(all, 0.99);
    result->maxMs = *std::max_element(all.begin(), all.end());
    result->copyMedianMs = Median(allCopies);
    result->frameCopies = Copies(result->medianMs, result->copyMedianMs);

    out << p.info.name << " live at " << o.width << "x" << o.height << " on " << renderer << ", driver shader cache "
        << cacheLabel << "; " << result->changes.size() << " changes, each held "
        << o.hold << " frames, after " << warmup << " warm-up frames (glFinish each frame)\n";
    std::snprintf(line, sizeof line,
                  "  instantiate %.1f ms, first frame %.1f ms; warm-up frames: median %.1f ms, worst %.1f ms "
                  "(%.2fx)\n",
                  result->firstInstantiateMs, result->firstFrameMs, result->warmupMedianMs, result->warmupMaxMs,
                  result->warmupMedianMs > 0 ? result->warmupMaxMs / result->warmupMedianMs : 0.0);
    out << line << EarlyLine(*result);
    out << "  change: worst of the first " << kFirstFrames
        << " frames / median of the settled frames (settled frames in copies of the picture)\n";
    const LiveChange* worst = nullptr;
    for (const LiveChange& c : result->changes) {
        std::snprintf(line, sizeof line, "  %-34s %6.2fx  (%.1f / %.1f ms, %.1f copies)\n", c.what.c_str(), c.ratio,
                      c.firstMs, c.settledMs, c.settledCopies);
        out << line;
        if (!worst || c.ratio > worst->ratio) worst = &c;
    }
    std::snprintf(line, sizeof line, "  frame ms after the warm-up: median %.1f  p95 %.1f  p99 %.1f  max %.1f\n",
                  result->medianMs, result->p95Ms, result->p99Ms, result->maxMs);
    out << line;
    std::snprintf(line, sizeof line, "  frame = %.1f copies  (median frame / median copy %.3f ms)\n",
                  result->frameCopies, result->copyMedianMs);
    out << line;
    if (worst) out << "  worst change: " << worst->what << " (" << Fixed(worst->ratio, 2) << "x)\n";
    if (!o.json.empty()) {
        std::ofstream json(o.json, std::ios::binary);
        WriteLiveJson(json, p.info.name, renderer, o.width, o.height, warmup, o.hold, o.driverCache, *result);
        if (!json) return fail("cannot write " + o.json);
    }
    ok = true;
    return finish();
}

}  // namespace fxhost
