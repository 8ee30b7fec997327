// The shader object every program of the library is compiled through, and the process-wide
// program cache behind it. Instances on one GL context share identical programs: the cache is
// keyed by the current context and the exact source texts, and reference-counted per object.
#pragma once

#include <GL/glew.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ffglex {

struct ProgramCacheEntry;

class FFGLShader {
public:
    FFGLShader() = default;
    ~FFGLShader() = default;  // makes no GL call: programs are released through FreeGLResources
    FFGLShader(const FFGLShader&) = delete;
    FFGLShader& operator=(const FFGLShader&) = delete;

    // Compiles (or takes from the cache) a program for the current context. `role` names the
    // program in the log when compiling fails.
    bool Compile(const std::string& vertexText, const std::string& fragmentText, const char* role = "program");
    bool Compile(const std::string& vertexText, const std::string& geometryText,
                 const std::string& fragmentText, const char* role);
    // Drops this object's program (deleting it with its last reference). Safe when none is held.
    void FreeGLResources();

    // Compiling ahead of need: Start hands the texts to the driver (which compiles on threads of
    // its own where it offers GL_KHR_parallel_shader_compile) and returns at once, or takes the
    // program another object started or compiled with the same texts. Nothing is checked or
    // logged; the object stays not ready. The later Compile with the same texts, at the program's
    // first use, collects it: it waits for whatever the driver has not finished, logs a failure
    // as a compile does and succeeds or fails exactly as a compile would. False only when nothing
    // could be started.
    bool Start(const std::string& vertexText, const std::string& fragmentText, const char* role = "program");
    // A started program the driver has finished and linked: usable for a draw that warms the
    // driver's state-dependent code before the first use. Never waits where the driver can say
    // whether it has finished; 0 while it has not (then *compiling is set), when it failed, or
    // when nothing was started.
    GLuint StartedProgram(bool* compiling = nullptr);
    bool IsStarted() const { return startedEntry_ != nullptr; }

    // Asked just before a warm draw of this program, with everything of that draw bound but the
    // vertex array (`vertexArray`, drawn as `count` vertices of triangles): true when the draw is
    // to be made here and now. With a compile thread on this context, false while that thread
    // has not yet made the same draw on its own context (it is handed over the first time), so the
    // driver's code for the state exists before the draw here pays for it; counted in
    // DeferredWarmDraws.
    bool WarmDrawHere(GLuint vertexArray, GLsizei count);
    // Just before a draw of this program that a frame makes itself: waits (bounded) for the
    // compile thread's lanes to make the warm draws of it that were handed over under a
    // FirstFrameHandOver, so that this draw finds their code. Nothing when there are none. Every
    // frame's draw of a program a FirstFrameHandOver may hand over calls it: it also notes that
    // the program has been drawn here.
    void AwaitHandedDraws();
    // Whether the warm draws of it handed over under a FirstFrameHandOver are all made; never
    // waits. True when none were handed over.
    bool HandedDrawsMade() const;

    bool IsReady() const { return program_ != 0; }
    GLuint GetGLID() const { return program_; }

    // Uniform location by name, looked up once per program and cached; -1 when unused. Before
    // the program is collected, the setters reach the started program once StartedProgram has
    // given it out, so a warm draw can set the uniforms its real draw sets. A setter sends only
    // a value the program does not hold yet (held per program, for every object sharing it), so
    // a frame that repeats its uniforms makes no call for them; the program must be bound.
    GLint FindUniform(const char* name);
    void Set(const char* name, float v);
    void Set(const char* name, float x, float y);
    void Set(const char* name, float x, float y, float z);
    void Set(const char* name, float x, float y, float z, float w);
    void SetInt(const char* name, int v);
    void SetInt(const char* name, int x, int y);
    void SetInt(const char* name, int x, int y, int z);
    void SetInt(const char* name, int x, int y, int z, int w);

    // Transform-feedback varyings take part in the cache key; no program of this library uses any.
    std::vector<std::string> transformFeedbackVaryings;

private:
    void DropStarted();
    // Whether `value` (`bytes` of it) differs from what location `loc` holds, noting it as held.
    bool Differs(GLint loc, const void* value, std::size_t bytes);
    // Sends `n` components to the uniform `name` unless its location holds them already.
    template <typename T>
    void Send(const char* name, const T* v, int n);

    GLuint program_ = 0;
    ProgramCacheEntry* entry_ = nullptr;
    // A program started ahead of its first use and not collected yet (holds a cache reference).
    ProgramCacheEntry* startedEntry_ = nullptr;
    GLuint startedProgram_ = 0;  // given out by StartedProgram
    // Heterogeneous look-up: a frame's uniform uploads allocate nothing.
    std::map<std::string, GLint, std::less<>> uniforms_;
};

// Warm draws WarmDrawHere put off on this thread since it started: a warm-up step that put one
// off waits for the compile thread and runs again.
std::size_t DeferredWarmDraws();

// While one lives on a thread, the warm draws of collected programs made there are the very draws
// the frame will make next: each is handed to the compile thread's lanes to be waited for by the
// program's AwaitHandedDraws. Off (On() false) where there is no compile thread, where its draws
// spare this context nothing (the driver keeps no shared code: waiting would only add the lanes'
// time), while its lanes have other draws queued, which the frame would wait behind, or where the
// driver's cache already held the thread's probe (CompileThread::ProbeCache): then it holds this
// frame's code too, and the frame finds it there without waiting for anyone.
class FirstFrameHandOver {
public:
    FirstFrameHandOver();
    ~FirstFrameHandOver();
    FirstFrameHandOver(const FirstFrameHandOver&) = delete;
    FirstFrameHandOver& operator=(const FirstFrameHandOver&) = delete;
    bool On() const { return on_; }

private:
    bool on_ = false;
};

// Test and diagnostics view of the cache.
struct ProgramCacheStats {
    std::size_t entries = 0;
    std::size_t programsCompiled = 0;  // links performed since process start
};
ProgramCacheStats GetProgramCacheStats();

// The stage texts of one program exactly as Compile hands them to the driver; `geometry` is
// empty for a program without that stage.
struct ProgramTexts {
    std::string role, vertex, geometry, fragment;
};
// Sees every program that Compile is asked for (cached ones too), before the driver does: tests
// give the same texts to another compiler. Set while no other thread compiles; empty to stop.
void SetProgramObserverForTesting(std::function<void(const ProgramTexts&)> observer);

}  // namespace ffglex
