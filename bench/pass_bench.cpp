// Where a frame's GPU time and GL calls go, per draw, for a plugin loaded through the headless
// host: every draw the plugin makes is bracketed with timestamp queries, and every GL call it
// makes during FF_PROCESS_OPENGL is counted by name. Draws are labelled with their program's
// samplers, so each field pass shows up on its own line.
//
//   nox_pass_bench [PLUGIN] [--size WxH]... [--frames N] [--set NAME=VALUE]...
//
// --set sends a parameter by name before the first frame: VALUE is an option's label
// (Material=Sparks) or the number the host sends.
//
// Prints, per size: each draw's mean milliseconds and its ratio to the most expensive draw into
// the host's framebuffer (the main pass), then the GL calls per steady frame by function.
// Counting works by interposing: the GL 1.x entry points the plugin links directly are defined
// here (this executable exports them, so the loaded plugin binds to them), and the GLEW-loaded
// ones are wrapped by replacing GLEW's function pointers after the plugin has loaded them.
#include <GL/glew.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "host/FFGLHost.h"
#include "host/Frames.h"
#include "host/GLContext.h"
#include "host/Performer.h"

namespace {

// True only while a timed frame is inside ProcessOpenGL, so the wrappers can stay installed for
// the whole run and still ignore calls made during loading, warm-up, query readback and labelling.
bool gCounting = false;
// Keyed by function name and cleared before each frame; Run adds a timed frame's counts to its own
// totals once the frame is over.
std::map<std::string, long> gCalls;
void Count(const char* name) {
    if (gCounting) ++gCalls[name];
}

// RTLD_NEXT asks for the next definition in load order after this executable. A plain lookup of
// the same name could return the wrapper defined here, which would then call itself without end.
template <typename F>
F Real(const char* name) {
    static_assert(std::is_pointer<F>::value, "function pointer");
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// --- GLEW-loaded entry points: wrapped by swapping GLEW's pointer ---------------------------------
constexpr int kMaxHooks = 128;
// Indexed by the hook's Id, this holds the function GLEW had loaded before the swap. A null entry
// means that hook has not been installed.
void* gReal[kMaxHooks];
const char* gHookName[kMaxHooks];
// Stays 0 until the first glUseProgram after InstallHooks, because earlier binds never pass
// through the hook.
GLuint gProgram = 0;  // the program bound by the plugin's last glUseProgram

template <typename T>
struct Hook;
// The partial specialisation splits a function pointer type into its result and arguments, so one
// template can produce a wrapper with the exact signature of any GLEW entry point.
template <typename R, typename... A>
struct Hook<R(GLAPIENTRY*)(A...)> {
    // GL function pointers carry no user data, so the Id is a template argument: each hook gets
    // its own function, which knows its slot in gReal and gHookName at compile time.
    template <int Id>
    static R GLAPIENTRY Call(A... a) {
        Count(gHookName[Id]);
        return reinterpret_cast<R(GLAPIENTRY*)(A...)>(gReal[Id])(a...);
    }
};

template <int Id, typename P>
void Install(P* slot, const char* name) {
    // A pointer GLEW could not load stays null. The second test matters because Run installs the
    // hooks once per size: wrapping again would store the wrapper as its own real function and
    // recurse forever.
    if (!*slot || gReal[Id]) return;
    gReal[Id] = reinterpret_cast<void*>(*slot);
    gHookName[Id] = name;
    *slot = &Hook<P>::template Call<Id>;
}
// __COUNTER__ gives every use a new Id, which must stay below kMaxHooks. GLEW's names are macros
// for its pointer variables: &fn expands to the address of that variable, while #fn keeps the
// unexpanded GL name for the report.
#define NOX_HOOK(fn) Install<__COUNTER__>(&fn, #fn)

// Kept apart from the generic hooks because this wrapper also has to remember its argument, which
// is how StampedDraw knows the program of a draw without asking GL.
PFNGLUSEPROGRAMPROC gRealUseProgram = nullptr;
void GLAPIENTRY UseProgramHook(GLuint program) {
    Count("glUseProgram");
    gProgram = program;
    gRealUseProgram(program);
}

// Must run once GLEW has filled its pointers, and may be repeated: each hook is installed the
// first time its pointer is found loaded and skipped afterwards.
void InstallHooks() {
    if (!gRealUseProgram) {
        gRealUseProgram = glUseProgram;
        glUseProgram = UseProgramHook;
    }
    NOX_HOOK(glActiveTexture);
    NOX_HOOK(glBindFramebuffer);
    NOX_HOOK(glBindVertexArray);
    NOX_HOOK(glBindBuffer);
    NOX_HOOK(glUniform1i);
    NOX_HOOK(glUniform1f);
    NOX_HOOK(glUniform2f);
    NOX_HOOK(glUniform3f);
    NOX_HOOK(glUniform4f);
    NOX_HOOK(glUniform1fv);
    NOX_HOOK(glUniform2fv);
    NOX_HOOK(glUniform4fv);
    NOX_HOOK(glUniformMatrix4fv);
    NOX_HOOK(glGetUniformLocation);
    NOX_HOOK(glBeginQuery);
    NOX_HOOK(glEndQuery);
    NOX_HOOK(glQueryCounter);
    NOX_HOOK(glGetQueryObjectui64v);
    NOX_HOOK(glGetQueryObjectiv);
    NOX_HOOK(glGenQueries);
    NOX_HOOK(glGenFramebuffers);
    NOX_HOOK(glDeleteFramebuffers);
    NOX_HOOK(glFramebufferTexture2D);
    NOX_HOOK(glCheckFramebufferStatus);
    NOX_HOOK(glDrawBuffers);
    NOX_HOOK(glIsProgram);
    NOX_HOOK(glCreateProgram);
    NOX_HOOK(glCreateShader);
    NOX_HOOK(glLinkProgram);
    NOX_HOOK(glGetProgramiv);
    NOX_HOOK(glVertexAttribPointer);
    NOX_HOOK(glEnableVertexAttribArray);
    NOX_HOOK(glBufferData);
    NOX_HOOK(glBufferSubData);
    NOX_HOOK(glGenBuffers);
    NOX_HOOK(glGenVertexArrays);
    NOX_HOOK(glDrawArraysInstanced);
    NOX_HOOK(glBlendFuncSeparate);
    NOX_HOOK(glBlendEquation);
    NOX_HOOK(glGenRenderbuffers);
    NOX_HOOK(glBindRenderbuffer);
    NOX_HOOK(glRenderbufferStorage);
    NOX_HOOK(glFramebufferRenderbuffer);
    NOX_HOOK(glBindBufferBase);
    NOX_HOOK(glBeginTransformFeedback);
    NOX_HOOK(glEndTransformFeedback);
}

// --- Per-draw GPU timestamps -----------------------------------------------------------------------
struct DrawStamp {
    GLuint program;
    GLint framebuffer;
    GLuint before, after;
};
// Kept separate from gCounting because StampedDraw has to suspend counting around its own queries
// while timing stays on.
bool gTiming = false;
// Grows when needed and is reused from the start each frame, since gDraws is cleared. Run reads a
// frame's results before the next frame writes to the same queries.
std::vector<GLuint> gQueries;
std::vector<DrawStamp> gDraws;

// Takes a plain function pointer and runs it between two GPU timestamps. Results are not read
// here, as waiting for them would stall the frame being measured; Run collects them after
// glFinish.
void StampedDraw(void (*draw)()) {
    if (!gTiming) return draw();
    const bool counting = gCounting;
    gCounting = false;  // the bench's own queries are not the plugin's calls
    // Draw i uses queries 2i and 2i+1. With an empty pool the first draw needs 2 and creates 34,
    // enough for draws 0 to 16; draw 17 needs 36, so the pool grows to 68 and only the 34 new
    // names are generated.
    const std::size_t need = gDraws.size() * 2 + 2;
    if (gQueries.size() < need) {
        const std::size_t old = gQueries.size();
        gQueries.resize(need + 32);
        glGenQueries(static_cast<GLsizei>(gQueries.size() - old), gQueries.data() + old);
    }
    DrawStamp s{gProgram, 0, gQueries[gDraws.size() * 2], gQueries[gDraws.size() * 2 + 1]};
    // Goes straight to the driver's function, past the counting wrapper of the same name defined
    // below.
    static auto getIntegerv = Real<void(GLAPIENTRY*)(GLenum, GLint*)>("glGetIntegerv");
    getIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.framebuffer);
    glQueryCounter(s.before, GL_TIMESTAMP);
    // Counting returns to the caller's setting for the draw itself and is switched off again for
    // the closing timestamp.
    gCounting = counting;
    draw();
    gCounting = false;
    glQueryCounter(s.after, GL_TIMESTAMP);
    gDraws.push_back(s);
    gCounting = counting;
}

}  // namespace

// --- GL 1.x entry points the plugin links directly: defined here, exported, forwarded ------------
#define NOX_DIRECT(ret, name, params, args)                                           \
    extern "C" __attribute__((visibility("default"))) ret GLAPIENTRY name params {                                    \
        static auto real = Real<ret(GLAPIENTRY*) params>(#name);                      \
        Count(#name);                                                                 \
        return real args;                                                             \
    }
// Each line defines an exported function that looks up its real counterpart once, on first use,
// then counts and forwards. This executable's own calls to these names arrive here too, which is
// another reason counting is gated. glDrawArrays is written out separately because it must also be
// timed.
NOX_DIRECT(void, glBindTexture, (GLenum a, GLuint b), (a, b))
NOX_DIRECT(void, glGetIntegerv, (GLenum a, GLint* b), (a, b))
NOX_DIRECT(void, glGetFloatv, (GLenum a, GLfloat* b), (a, b))
NOX_DIRECT(void, glGetBooleanv, (GLenum a, GLboolean* b), (a, b))
NOX_DIRECT(GLboolean, glIsEnabled, (GLenum a), (a))
NOX_DIRECT(void, glEnable, (GLenum a), (a))
NOX_DIRECT(void, glDisable, (GLenum a), (a))
NOX_DIRECT(void, glViewport, (GLint a, GLint b, GLsizei c, GLsizei d), (a, b, c, d))
NOX_DIRECT(void, glScissor, (GLint a, GLint b, GLsizei c, GLsizei d), (a, b, c, d))
NOX_DIRECT(void, glTexParameteri, (GLenum a, GLenum b, GLint c), (a, b, c))
NOX_DIRECT(void, glClearColor, (GLfloat a, GLfloat b, GLfloat c, GLfloat d), (a, b, c, d))
NOX_DIRECT(void, glClear, (GLbitfield a), (a))
NOX_DIRECT(void, glGenTextures, (GLsizei a, GLuint* b), (a, b))
NOX_DIRECT(void, glDeleteTextures, (GLsizei a, const GLuint* b), (a, b))
NOX_DIRECT(void, glBlendFunc, (GLenum a, GLenum b), (a, b))
NOX_DIRECT(void, glColorMask, (GLboolean a, GLboolean b, GLboolean c, GLboolean d), (a, b, c, d))
NOX_DIRECT(void, glDepthMask, (GLboolean a), (a))
NOX_DIRECT(void, glPixelStorei, (GLenum a, GLint b), (a, b))
NOX_DIRECT(GLenum, glGetError, (), ())
NOX_DIRECT(void, glFlush, (), ())
NOX_DIRECT(void, glTexImage2D,
           (GLenum a, GLint b, GLint c, GLsizei d, GLsizei e, GLint f, GLenum g, GLenum h, const void* i),
           (a, b, c, d, e, f, g, h, i))

extern "C" __attribute__((visibility("default"))) void GLAPIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    // StampedDraw accepts only a captureless lambda, so the arguments travel through static
    // variables, as does the real function. Draws must therefore come from one thread at a time.
    static auto real = Real<void(GLAPIENTRY*)(GLenum, GLint, GLsizei)>("glDrawArrays");
    Count("glDrawArrays");
    static GLenum m;
    static GLint f;
    static GLsizei c;
    m = mode, f = first, c = count;
    StampedDraw([] { real(m, f, c); });
}

namespace {

// The program's samplers, in declaration order: enough to tell the passes apart (the shaders
// themselves are deleted once linked, so their text is gone).
std::string ProgramLabel(GLuint program) {
    // These queries go through hooked entry points as well, so call this only with counting off,
    // as Run does.
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    std::vector<std::pair<GLint, std::string>> samplers;
    for (GLint i = 0; i < count; ++i) {
        char name[64];
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
        // Other sampler types, integer ones included, do not appear in the label.
        if (type == GL_SAMPLER_2D) samplers.emplace_back(glGetUniformLocation(program, name), name);
    }
    // Pairs compare by their first member, so this orders the names by uniform location.
    std::sort(samplers.begin(), samplers.end());
    std::string label = "program " + std::to_string(program) + ":";
    for (const auto& s : samplers) label += " " + s.second;
    // Cut here, before Run appends its [host] mark, so a long sampler list can never push out the
    // mark that identifies the main pass.
    return label.substr(0, 58);
}

struct Size {
    int w, h;
};

// The value stays text until ApplySettings has found the parameter, because only then is it known
// whether it can be an option label.
struct Setting {
    std::string name, value;
};

// Sends each setting by parameter name; false with a message for an unknown name or label.
bool ApplySettings(fxhost::FFGLHost& host, FFInstanceID inst, const std::vector<Setting>& settings) {
    // Settings are sent one by one as they resolve, so those before a bad one have already reached
    // the instance when this returns false.
    std::vector<fxhost::ParamInfo> params;
    std::string err;
    if (!host.QueryParameters(&params, inst, &err)) return std::fprintf(stderr, "parameters: %s\n", err.c_str()), false;
    for (const Setting& s : settings) {
        const auto p = std::find_if(params.begin(), params.end(), [&](const fxhost::ParamInfo& q) { return q.name == s.name; });
        if (p == params.end()) return std::fprintf(stderr, "--set: no parameter %s\n", s.name.c_str()), false;
        float value = 0.0f;
        const auto label = std::find(p->elementNames.begin(), p->elementNames.end(), s.value);
        // A label is tried before a number, so an option whose label is itself a number is chosen
        // by label. An option with no matching label still accepts the raw number.
        if (p->IsOption() && label != p->elementNames.end()) {
            value = p->elementValues[static_cast<std::size_t>(label - p->elementNames.begin())];
        } else {
            char* end = nullptr;
            value = std::strtof(s.value.c_str(), &end);
            // The whole text must be consumed: 0.5 passes, 0.5x does not. Empty text needs its own
            // test, since parsing it stops at the terminator and would look like a valid 0.
            if (s.value.empty() || *end) return std::fprintf(stderr, "--set: bad value %s\n", s.value.c_str()), false;
        }
        host.SetParameter(inst, p->index, value);
    }
    return true;
}

// Returns the process exit code: 1 when the context, plugin or instance fails, 2 when a setting is
// rejected, matching main's code for bad arguments.
int Run(const std::string& plugin, const std::vector<Size>& sizes, int frames, const std::vector<Setting>& settings) {
    fxhost::GLContext gl;
    std::string err;
    if (!gl.Create(&err)) return std::fprintf(stderr, "no GL context: %s\n", err.c_str()), 1;
    fxhost::FFGLHost host;
    if (!host.Load(plugin, &err) || !host.Initialise())
        return std::fprintf(stderr, "cannot load %s: %s\n", plugin.c_str(), err.c_str()), 1;
    // The counting window spans the whole ProcessOpenGL call, so GL calls from state checks would
    // be mixed with the plugin's.
    host.SetStateChecks(false);
    std::printf("plugin: %s\n", plugin.c_str());
    for (const Size& size : sizes) {
        std::vector<fxhost::InputTexture> inputs(8);
        for (int i = 0; i < 8; ++i) inputs[i].Upload(fxhost::RenderPerformer(size.w, size.h, i / 30.0));
        fxhost::OutputTarget out;
        out.Create(size.w, size.h);
        out.BindForPlugin();
        FFInstanceID inst = host.Instantiate({0, 0, static_cast<FFUInt32>(size.w), static_cast<FFUInt32>(size.h)});
        if (!inst) return std::fprintf(stderr, "instantiation failed\n"), 1;
        // Every size has a fresh instance, so the settings are sent again each time.
        if (!ApplySettings(host, inst, settings)) return 2;
        InstallHooks();  // GLEW's pointers are loaded by now
        std::map<std::string, std::vector<double>> drawMs;  // label#index -> per-frame ms
        std::vector<std::string> order;
        long frameCalls = 0;
        std::map<std::string, long> calls;
        // The first frames may create targets and programs lazily; they are rendered but neither
        // stamped nor counted, which keeps the figures to steady frames.
        const int warmup = 5;
        for (int f = 0; f < warmup + frames; ++f) {
            const bool timed = f >= warmup;
            out.BindForPlugin();
            host.SetTime(inst, f / 60.0);
            gDraws.clear();
            gCalls.clear();
            // The flags open just before the plugin's call and close right after it, leaving out
            // the bind and the time update above and the glFinish below.
            gTiming = timed;
            gCounting = timed;
            host.ProcessOpenGL(inst, {inputs[f % 8].Record()}, out.Framebuffer());
            gCounting = false;
            gTiming = false;
            glFinish();
            if (!timed) continue;
            for (const auto& kv : gCalls) {
                calls[kv.first] += kv.second;
                frameCalls += kv.second;
            }
            for (std::size_t i = 0; i < gDraws.size(); ++i) {
                GLuint64 a = 0, b = 0;
                glGetQueryObjectui64v(gDraws[i].before, GL_QUERY_RESULT, &a);
                glGetQueryObjectui64v(gDraws[i].after, GL_QUERY_RESULT, &b);
                char key[32];
                // The draw's index keeps two draws with the same program on separate lines. Zero
                // padding lets the later text sort follow draw order for the first hundred draws:
                // 02 comes before 10.
                std::snprintf(key, sizeof key, "%02zu ", i);
                std::string label = key + ProgramLabel(gDraws[i].program) +
                                    (gDraws[i].framebuffer == static_cast<GLint>(out.Framebuffer()) ? " [host]" : "");
                if (!drawMs.count(label)) order.push_back(label);
                // Timestamps are in nanoseconds, so a difference of 1500000 is stored as 1.5 ms.
                drawMs[label].push_back((b - a) / 1e6);
            }
        }
        host.Deinstantiate(inst);
        for (auto& t : inputs) t.Release();
        out.Release();

        // Averages over the frames in which a label occurred, which may be fewer than all timed
        // frames if the plugin varies its draws.
        auto mean = [](const std::vector<double>& v) {
            double s = 0;
            for (double x : v) s += x;
            return v.empty() ? 0.0 : s / v.size();
        };
        double mainMs = 0, total = 0;
        for (const auto& kv : drawMs) {
            total += mean(kv.second);
            // With several draws into the host framebuffer, the costliest is the reference. If it
            // is 2.0 ms, a 0.5 ms pass prints 0.250; with no such draw mainMs stays 0 and the
            // ratios print as 0.
            if (kv.first.find("[host]") != std::string::npos) mainMs = std::max(mainMs, mean(kv.second));
        }
        std::sort(order.begin(), order.end());
        std::printf("\n%dx%d, %d frames: per draw, mean ms and ratio to the draw into the host framebuffer\n",
                    size.w, size.h, frames);
        for (const std::string& label : order)
            std::printf("  %-66s %9.3f  %6.3f\n", label.c_str(), mean(drawMs[label]),
                        mainMs > 0 ? mean(drawMs[label]) / mainMs : 0.0);
        std::printf("  %-66s %9.3f  %6.3f\n", "all draws", total, mainMs > 0 ? total / mainMs : 0.0);
        // Dividing is fine for any input because main keeps frames at 1 or more; 2400 calls over
        // 30 frames print as 80.0.
        std::printf("GL calls per frame: %.1f\n", static_cast<double>(frameCalls) / frames);
        for (const auto& kv : calls) std::printf("  %-28s %7.1f\n", kv.first.c_str(), static_cast<double>(kv.second) / frames);
    }
    host.Deinitialise();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string plugin = NOX_BENCH_DEFAULT_PLUGIN;
    std::vector<Size> sizes;
    int frames = 30;
    std::vector<Setting> settings;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last, without its value, fails this test and ends at the usage message,
        // because its leading dash also rules it out as a plugin path.
        if (a == "--size" && i + 1 < argc) {
            Size s{0, 0};
            if (std::sscanf(argv[++i], "%dx%d", &s.w, &s.h) != 2 || s.w < 16 || s.h < 16 || s.w > 8192 || s.h > 8192)
                return std::fprintf(stderr, "--size takes WxH\n"), 2;
            sizes.push_back(s);
        } else if (a == "--frames" && i + 1 < argc) {
            // Text that is not a number parses as 0 and is raised to 1, so Run always has a timed
            // frame to average.
            frames = std::max(1, std::min(100000, std::atoi(argv[++i])));
        } else if (a == "--set" && i + 1 < argc && std::strchr(argv[i + 1], '=')) {
            const std::string kv = argv[++i];
            // Splits at the first equals sign, so A=B=C names parameter A with the value B=C.
            settings.push_back({kv.substr(0, kv.find('=')), kv.substr(kv.find('=') + 1)});
        } else if (!a.empty() && a[0] != '-') {
            // When several paths are given, the last one wins.
            plugin = a;
        } else {
            return std::fprintf(stderr, "usage: nox_pass_bench [PLUGIN] [--size WxH]... [--frames N] [--set NAME=VALUE]...\n"),
                   2;
        }
    }
    if (sizes.empty()) sizes = {{640, 360}, {1280, 720}};
    return Run(plugin, sizes, frames, settings);
}
