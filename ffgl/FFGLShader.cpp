#include "ffgl/FFGLShader.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sstream>
#include <utility>

#include "compiler/CompileThread.h"
#include "ffgl/Log.h"
#include "ffgl/OwnContext.h"
#include "platform/NeverDestroyed.h"
#include "platform/Platform.h"

namespace ffglex {

struct ProgramCacheEntry {
    void* context = nullptr;
    std::string key;
    GLuint program = 0;
    int refCount = 0;
    // A program started ahead of its first use keeps its stage objects (for their messages) until
    // it is collected; one that failed keeps its message for every later collector.
    bool pending = false;
    bool failed = false;
    // Whether the context offers completion queries, asked once when the program was started:
    // listing the extensions costs hundreds of calls, and warm draws ask every frame.
    bool parallel = false;
    // Linked on the host's thread (not collected from the compile thread): frames may have drawn
    // it before its warm draws.
    bool linkedHere = false;
    bool warmRequested = false;  // a warm draw of it was asked of the compile thread
    // A frame drew it: every frame's draw of a program a first frame hands over is preceded by
    // AwaitHandedDraws, which notes it.
    bool drawn = false;
    // Warm draws of it the holder's frame makes itself and waits for (FirstFrameHandOver).
    std::shared_ptr<compiler::DrawsPending> awaited;
    GLuint shaders[3] = {0, 0, 0};  // vertex, geometry, fragment
    std::string failure;
    // A program started on the compile thread: compiled there, collected here.
    std::shared_ptr<compiler::ProgramJob> job;
    // The value each uniform location holds, as set through any object sharing the program: a
    // setter that would send the value it already holds sends nothing. Sized once per location.
    struct Held {
        bool known = false;
        std::uint32_t bits[4] = {0, 0, 0, 0};
    };
    std::vector<Held> held;
};

namespace {

// The cache lives in static storage and is never destroyed: a host that releases instances from
// its own exit handlers, after this module's static destructors ran, still finds it. Its heap
// block is given back whenever it empties, so unloading the module after the last release leaves
// nothing allocated.
struct ProgramCache {
    std::mutex mutex;
    std::vector<ProgramCacheEntry*> entries;
};
ProgramCache& TheCache() { return platform::NeverDestroyed<ProgramCache>(); }
std::vector<ProgramCacheEntry*>& Cache() { return TheCache().entries; }
std::atomic<std::size_t> gProgramsCompiled{0};

std::function<void(const ProgramTexts&)>& Observer() {
    static std::function<void(const ProgramTexts&)> observer;
    return observer;
}

std::string NumberedSource(const std::string& text) {
    std::ostringstream out;
    std::istringstream in(text);
    std::string line;
    int n = 1;
    while (std::getline(in, line)) out << n++ << ": " << line << "\n";
    return out.str();
}

// The info log of a shader or program, read with the matching pair of GL queries.
template <typename GetIv, typename GetLog>
std::string InfoLog(GLuint object, GetIv getIv, GetLog getLog) {
    GLint len = 0;
    getIv(object, GL_INFO_LOG_LENGTH, &len);
    std::string log(static_cast<std::size_t>(len > 1 ? len : 1), '\0');
    getLog(object, len, nullptr, &log[0]);
    return log.c_str();
}

GLuint CompileStage(GLenum type, const std::string& text, const char* role, const char* stage) {
    GLuint shader = glCreateShader(type);
    if (!shader) return 0;
    const char* src = text.c_str();
    glShaderSource(shader, 1, &src, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        ffgl::Log(std::string("Shader compile failed (") + role + ", " + stage + "):\n" +
                  InfoLog(shader, glGetShaderiv, glGetShaderInfoLog) + "\n" + NumberedSource(text));
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint BuildProgram(const std::string& vs, const std::string& gs, const std::string& fs,
                    const std::vector<std::string>& varyings, const char* role) {
    GLuint v = CompileStage(GL_VERTEX_SHADER, vs, role, "vertex");
    if (!v) return 0;
    GLuint g = 0;
    if (!gs.empty()) {
        g = CompileStage(GL_GEOMETRY_SHADER, gs, role, "geometry");
        if (!g) {
            glDeleteShader(v);
            return 0;
        }
    }
    GLuint f = 0;
    if (!fs.empty()) {
        f = CompileStage(GL_FRAGMENT_SHADER, fs, role, "fragment");
        if (!f) {
            glDeleteShader(v);
            if (g) glDeleteShader(g);
            return 0;
        }
    }
    GLuint program = glCreateProgram();
    auto dropShaders = [&] {
        for (GLuint s : {v, g, f}) {
            if (!s) continue;
            if (program) glDetachShader(program, s);
            glDeleteShader(s);
        }
    };
    if (!program) {
        dropShaders();
        return 0;
    }
    glAttachShader(program, v);
    if (g) glAttachShader(program, g);
    if (f) glAttachShader(program, f);
    if (!varyings.empty()) {
        std::vector<const char*> names;
        for (const auto& s : varyings) names.push_back(s.c_str());
        glTransformFeedbackVaryings(program, static_cast<GLsizei>(names.size()), names.data(),
                                    GL_INTERLEAVED_ATTRIBS);
    }
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        ffgl::Log(std::string("Program link failed (") + role + "):\n" +
                  InfoLog(program, glGetProgramiv, glGetProgramInfoLog));
        dropShaders();
        glDeleteProgram(program);
        return 0;
    }
    dropShaders();
    ++gProgramsCompiled;
    return program;
}


std::string CacheKey(const std::string& vs, const std::string& gs, const std::string& fs,
                     const std::vector<std::string>& varyings) {
    std::string key;
    key.reserve(vs.size() + gs.size() + fs.size() + 8);
    key.append(vs).push_back('\x01');
    key.append(gs).push_back('\x01');
    key.append(fs).push_back('\x01');
    for (const auto& v : varyings) key.append(v).push_back('\x02');
    return key;
}

// Stage text i (vertex, geometry, fragment) of a cache key.
std::string KeyStage(const std::string& key, int i) {
    std::size_t start = 0;
    for (int k = 0; k < i; ++k) start = key.find('\x01', start) + 1;
    return key.substr(start, key.find('\x01', start) - start);
}

bool ParallelCompileOffered() {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (name && (!std::strcmp(name, "GL_KHR_parallel_shader_compile") ||
                     !std::strcmp(name, "GL_ARB_parallel_shader_compile")))
            return true;
    }
    return false;
}

// Waits for a started program and judges it as BuildProgram would have: the first stage that did
// not compile, else the link, with the same messages in the log. Runs on the thread whose context
// owns the entry, without the cache lock.
bool CollectEntry(ProgramCacheEntry* e, const char* role) {
    if (e->failed) {
        if (!e->failure.empty()) ffgl::Log(e->failure);
        return false;
    }
    if (!e->pending) return true;
    static const char* const kStages[3] = {"vertex", "geometry", "fragment"};
    std::string failure;
    if (e->job) {
        compiler::JobResult r;
        const bool ran = compiler::Collect(*e->job, &r);
        e->job.reset();
        e->pending = false;
        // Never begun by the thread: compiled here, as it would have been without one.
        if (!ran) r.program = BuildProgram(KeyStage(e->key, 0), std::string(), KeyStage(e->key, 2), {}, role);
        e->linkedHere = !ran;
        if (ran && r.failedStage == 3)
            failure = std::string("Program link failed (") + role + "):\n" + r.infoLog;
        else if (ran && r.failedStage >= 0)
            failure = std::string("Shader compile failed (") + role + ", " + kStages[r.failedStage] + "):\n" +
                      r.infoLog + "\n" + NumberedSource(KeyStage(e->key, r.failedStage));
        e->program = r.program;
        if (failure.empty() && r.program) return true;
        e->failed = true;
        e->failure = failure;
        if (!failure.empty()) ffgl::Log(failure);
        return false;
    }
    for (int i = 0; i < 3 && failure.empty(); ++i) {
        if (!e->shaders[i]) continue;
        GLint ok = GL_FALSE;
        glGetShaderiv(e->shaders[i], GL_COMPILE_STATUS, &ok);
        if (ok != GL_TRUE)
            failure = std::string("Shader compile failed (") + role + ", " + kStages[i] + "):\n" +
                      InfoLog(e->shaders[i], glGetShaderiv, glGetShaderInfoLog) + "\n" +
                      NumberedSource(KeyStage(e->key, i));
    }
    if (failure.empty()) {
        GLint ok = GL_FALSE;
        glGetProgramiv(e->program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE)
            failure = std::string("Program link failed (") + role + "):\n" +
                      InfoLog(e->program, glGetProgramiv, glGetProgramInfoLog);
    }
    for (GLuint& shader : e->shaders) {
        if (!shader) continue;
        glDetachShader(e->program, shader);
        glDeleteShader(shader);
        shader = 0;
    }
    e->pending = false;
    if (failure.empty()) return true;
    e->failed = true;
    e->failure = failure;
    glDeleteProgram(e->program);
    e->program = 0;
    ffgl::Log(failure);
    return false;
}

// Gives back one reference to an entry, deleting its program and the entry with the last one.
// The program is deleted only with its own context current; otherwise it is left to that context
// and only the entry goes.
void ReleaseEntry(ProgramCacheEntry* entry) {
    std::shared_ptr<compiler::ProgramJob> job;
    GLuint toDelete = 0;
    GLuint shaders[3] = {0, 0, 0};
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(TheCache().mutex);
        if (--entry->refCount > 0) return;
        auto& cache = Cache();
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (*it == entry) {
                cache.erase(it);
                break;
            }
        }
        if (cache.empty()) std::vector<ProgramCacheEntry*>().swap(cache);
        toDelete = entry->program;
        context = entry->context;
        for (int i = 0; i < 3; ++i) shaders[i] = entry->shaders[i];
        job = std::move(entry->job);
        delete entry;
    }
    if (job) {
        // Its program is among the names handed back when the thread finished it.
        const compiler::JobNames left = compiler::Abandon(*job);
        if (left.Count() > 0 && MayDelete(context, left.Count())) left.Delete();
        return;
    }
    int names = toDelete ? 1 : 0;
    for (GLuint shader : shaders) names += shader ? 1 : 0;
    if (names == 0) return;
    if (!MayDelete(context, names)) {
        Leave(context, GLName::Program, toDelete);
        for (GLuint shader : shaders) Leave(context, GLName::Shader, shader);
        return;
    }
    for (GLuint shader : shaders)
        if (shader) {
            if (toDelete) glDetachShader(toDelete, shader);
            glDeleteShader(shader);
        }
    if (toDelete && glIsProgram(toDelete)) glDeleteProgram(toDelete);
}

// An entry of this context and key that may still be used, with one more reference taken.
ProgramCacheEntry* TakeCached(void* context, const std::string& key) {
    std::lock_guard<std::mutex> lock(TheCache().mutex);
    for (ProgramCacheEntry* e : Cache()) {
        if (e->context == context && e->key == key && !e->failed && (e->job || glIsProgram(e->program))) {
            ++e->refCount;
            return e;
        }
    }
    return nullptr;
}

}  // namespace

void SetProgramObserverForTesting(std::function<void(const ProgramTexts&)> observer) {
    Observer() = std::move(observer);
}

bool FFGLShader::Compile(const std::string& vertexText, const std::string& fragmentText, const char* role) {
    return Compile(vertexText, std::string(), fragmentText, role);
}

bool FFGLShader::Compile(const std::string& vertexText, const std::string& geometryText,
                         const std::string& fragmentText, const char* role) {
    if (vertexText.empty() || (fragmentText.empty() && transformFeedbackVaryings.empty())) return false;
    if (Observer()) Observer()({role ? role : "program", vertexText, geometryText, fragmentText});
    role = role ? role : "program";
    std::string key = CacheKey(vertexText, geometryText, fragmentText, transformFeedbackVaryings);
    void* context = platform::CurrentGLContext();

    // A program started ahead for these texts is collected now; one for other texts is dropped.
    ProgramCacheEntry* started = nullptr;
    if (startedEntry_ && startedEntry_->context == context && startedEntry_->key == key) {
        started = startedEntry_;
        startedEntry_ = nullptr;
        startedProgram_ = 0;
    }
    FreeGLResources();
    ProgramCacheEntry* hit = started ? started : TakeCached(context, key);
    if (hit) {
        if (!CollectEntry(hit, role)) {
            ReleaseEntry(hit);
            return false;
        }
        entry_ = hit;
        program_ = hit->program;
        uniforms_.clear();
        return true;
    }

    // Compiling and linking run without the lock, so contexts on other threads are not held up.
    GLuint program = BuildProgram(vertexText, geometryText, fragmentText, transformFeedbackVaryings, role);
    if (!program) return false;

    // Held without an entry until the cache takes it, so a throw below still leaves it to
    // FreeGLResources.
    program_ = program;
    uniforms_.clear();
    auto e = std::make_unique<ProgramCacheEntry>();
    e->context = context;
    e->key = std::move(key);
    e->program = program;
    e->refCount = 1;
    e->linkedHere = true;
    {
        std::lock_guard<std::mutex> lock(TheCache().mutex);
        Cache().push_back(e.get());
    }
    entry_ = e.release();
    return true;
}

bool FFGLShader::Start(const std::string& vertexText, const std::string& fragmentText, const char* role) {
    (void)role;  // named when the program is collected
    if (vertexText.empty() || fragmentText.empty() || !transformFeedbackVaryings.empty()) return false;
    std::string key = CacheKey(vertexText, std::string(), fragmentText, transformFeedbackVaryings);
    void* context = platform::CurrentGLContext();
    if (entry_ && entry_->context == context && entry_->key == key) return true;  // compiled already
    if (startedEntry_) {
        if (startedEntry_->context == context && startedEntry_->key == key) return true;
        DropStarted();
    }
    if ((startedEntry_ = TakeCached(context, key))) return true;

    if (compiler::CompileThread* thread = compiler::CompileThread::Current()) {
        auto e = std::make_unique<ProgramCacheEntry>();
        e->context = context;
        e->key = std::move(key);
        e->refCount = 1;
        e->pending = true;
        e->job = thread->StartProgram(vertexText, fragmentText);
        ++gProgramsCompiled;
        std::lock_guard<std::mutex> lock(TheCache().mutex);
        Cache().push_back(e.get());
        startedEntry_ = e.release();
        return true;
    }

    // Every stage and the link are handed over without asking for a status, which would wait.
    GLuint v = glCreateShader(GL_VERTEX_SHADER);
    GLuint f = glCreateShader(GL_FRAGMENT_SHADER);
    GLuint program = glCreateProgram();
    if (!v || !f || !program) {
        if (v) glDeleteShader(v);
        if (f) glDeleteShader(f);
        if (program) glDeleteProgram(program);
        return false;
    }
    const char* vs = vertexText.c_str();
    const char* fs = fragmentText.c_str();
    glShaderSource(v, 1, &vs, nullptr);
    glShaderSource(f, 1, &fs, nullptr);
    glCompileShader(v);
    glCompileShader(f);
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    ++gProgramsCompiled;

    auto e = std::make_unique<ProgramCacheEntry>();
    e->context = context;
    e->key = std::move(key);
    e->program = program;
    e->refCount = 1;
    e->linkedHere = true;
    e->pending = true;
    e->parallel = ParallelCompileOffered();
    e->shaders[0] = v;
    e->shaders[2] = f;
    {
        std::lock_guard<std::mutex> lock(TheCache().mutex);
        Cache().push_back(e.get());
    }
    startedEntry_ = e.release();
    return true;
}

GLuint FFGLShader::StartedProgram(bool* compiling) {
    if (compiling) *compiling = false;
    ProgramCacheEntry* e = startedEntry_;
    if (e && e->job) {
        GLuint program = 0;
        const compiler::JobState state = compiler::Poll(*e->job, &program);
        if (compiling && state == compiler::JobState::Compiling) *compiling = true;
        if (state != compiler::JobState::Ready) return 0;
        e->program = program;
    } else if (!e || e->failed || !e->program) {
        return 0;
    } else if (e->pending) {
        // Asking for the link status waits for the driver; the completion status does not.
        if (e->parallel) {
            GLint done = GL_FALSE;
            glGetProgramiv(e->program, GL_COMPLETION_STATUS_KHR, &done);
            if (done != GL_TRUE) {
                if (compiling) *compiling = true;
                return 0;
            }
        }
        GLint linked = GL_FALSE;
        glGetProgramiv(e->program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) return 0;  // judged and logged when the program is collected
    }
    if (startedProgram_ != e->program) uniforms_.clear();
    startedProgram_ = e->program;
    return e->program;
}

void FFGLShader::DropStarted() {
    if (startedEntry_) ReleaseEntry(startedEntry_);
    startedEntry_ = nullptr;
    if (startedProgram_ && !program_) uniforms_.clear();
    startedProgram_ = 0;
}

void FFGLShader::FreeGLResources() {
    DropStarted();
    if (entry_) {
        ReleaseEntry(entry_);
        entry_ = nullptr;
        program_ = 0;
    } else if (program_) {
        if (glIsProgram(program_)) glDeleteProgram(program_);
        program_ = 0;
    }
    uniforms_.clear();
}

namespace {
thread_local std::size_t tDeferredWarmDraws = 0;
thread_local bool tHandingOver = false;
// What a frame waits for the lanes at most, from the first draw it handed them: longer than any
// program's code takes to build, short enough that a stalled lane never freezes a show.
constexpr std::chrono::milliseconds kAwaitBound{1500};
}  // namespace

std::size_t DeferredWarmDraws() { return tDeferredWarmDraws; }

FirstFrameHandOver::FirstFrameHandOver() {
    compiler::CompileThread* thread = compiler::CompileThread::Current();
    on_ = thread && thread->DrawsShareCode() && thread->LanesIdle() && !thread->CacheHeldProbe();
    tHandingOver = on_;
}

FirstFrameHandOver::~FirstFrameHandOver() { tHandingOver = false; }

bool FFGLShader::WarmDrawHere(GLuint vertexArray, GLsizei count) {
    ProgramCacheEntry* e = program_ ? entry_ : startedEntry_;
    compiler::CompileThread* thread = e ? compiler::CompileThread::Current() : nullptr;
    if (!thread) return true;
    const std::string stages[3] = {KeyStage(e->key, 0), KeyStage(e->key, 1), KeyStage(e->key, 2)};
    const std::string* const texts[3] = {&stages[0], &stages[1], &stages[2]};
    // A frame's own draw of a program that no frame has drawn and no warm draw has asked for is
    // that program's first draw on this context, however it was linked.
    const bool handing = tHandingOver && program_;
    const bool linkedHere = e->linkedHere && !(handing && !e->drawn);
    if (thread->WarmDrawDone(texts, vertexArray, count, linkedHere, &e->warmRequested,
                             handing ? &e->awaited : nullptr))
        return true;
    ++tDeferredWarmDraws;
    return false;
}

void FFGLShader::AwaitHandedDraws() {
    if (!program_ || !entry_) return;
    entry_->drawn = true;
    if (!entry_->awaited) return;
    compiler::AwaitDraws(*entry_->awaited, kAwaitBound);
    entry_->awaited.reset();
}

bool FFGLShader::HandedDrawsMade() const {
    if (!program_ || !entry_ || !entry_->awaited) return true;
    return compiler::AwaitDraws(*entry_->awaited, std::chrono::milliseconds(0));
}

GLint FFGLShader::FindUniform(const char* name) {
    const GLuint program = program_ ? program_ : startedProgram_;
    if (!program || !name) return -1;
    auto it = uniforms_.find(std::string_view(name));
    if (it != uniforms_.end()) return it->second;
    GLint loc = glGetUniformLocation(program, name);
    uniforms_.emplace(name, loc);
    return loc;
}

bool FFGLShader::Differs(GLint loc, const void* value, std::size_t bytes) {
    if (loc < 0) return false;
    ProgramCacheEntry* e = program_ ? entry_ : (startedProgram_ ? startedEntry_ : nullptr);
    // A program held outside the cache (only between its link and the cache taking it) is not
    // tracked: its setters always send.
    if (!e || (program_ && e->program != program_)) return true;
    if (static_cast<std::size_t>(loc) >= e->held.size()) e->held.resize(static_cast<std::size_t>(loc) + 1);
    ProgramCacheEntry::Held& h = e->held[static_cast<std::size_t>(loc)];
    // Bits, not values: a NaN sent once is sent again as it was, and -0 is not 0.
    std::uint32_t bits[4] = {0, 0, 0, 0};
    std::memcpy(bits, value, bytes);
    if (h.known && std::memcmp(h.bits, bits, sizeof bits) == 0) return false;
    h.known = true;
    std::memcpy(h.bits, bits, sizeof bits);
    return true;
}

namespace {
// One value of 1 to 4 components into location `loc` of the bound program.
void SendValue(GLint loc, const GLfloat* v, int n) {
    const PFNGLUNIFORM1FVPROC send[4] = {glUniform1fv, glUniform2fv, glUniform3fv, glUniform4fv};
    send[n - 1](loc, 1, v);
}
void SendValue(GLint loc, const GLint* v, int n) {
    const PFNGLUNIFORM1IVPROC send[4] = {glUniform1iv, glUniform2iv, glUniform3iv, glUniform4iv};
    send[n - 1](loc, 1, v);
}
}  // namespace

template <typename T>
void FFGLShader::Send(const char* name, const T* v, int n) {
    const GLint loc = FindUniform(name);
    if (Differs(loc, v, sizeof(T) * static_cast<std::size_t>(n))) SendValue(loc, v, n);
}

void FFGLShader::Set(const char* name, float v) { Send(name, &v, 1); }
void FFGLShader::Set(const char* name, float x, float y) {
    const GLfloat v[2] = {x, y};
    Send(name, v, 2);
}
void FFGLShader::Set(const char* name, float x, float y, float z) {
    const GLfloat v[3] = {x, y, z};
    Send(name, v, 3);
}
void FFGLShader::Set(const char* name, float x, float y, float z, float w) {
    const GLfloat v[4] = {x, y, z, w};
    Send(name, v, 4);
}
void FFGLShader::SetInt(const char* name, int v) {
    const GLint one = v;
    Send(name, &one, 1);
}
void FFGLShader::SetInt(const char* name, int x, int y) {
    const GLint v[2] = {x, y};
    Send(name, v, 2);
}
void FFGLShader::SetInt(const char* name, int x, int y, int z) {
    const GLint v[3] = {x, y, z};
    Send(name, v, 3);
}
void FFGLShader::SetInt(const char* name, int x, int y, int z, int w) {
    const GLint v[4] = {x, y, z, w};
    Send(name, v, 4);
}

ProgramCacheStats GetProgramCacheStats() {
    std::lock_guard<std::mutex> lock(TheCache().mutex);
    return {Cache().size(), gProgramsCompiled.load()};
}

}  // namespace ffglex
