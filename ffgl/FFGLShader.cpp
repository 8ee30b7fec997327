#include "ffgl/FFGLShader.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

#include "ffgl/Log.h"
#include "platform/NeverDestroyed.h"
#include "platform/Platform.h"

namespace ffglex {

struct ProgramCacheEntry {
    void* context;
    std::string key;
    GLuint program;
    int refCount;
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
    FreeGLResources();

    std::string key;
    key.reserve(vertexText.size() + geometryText.size() + fragmentText.size() + 8);
    key.append(vertexText).push_back('\x01');
    key.append(geometryText).push_back('\x01');
    key.append(fragmentText).push_back('\x01');
    for (const auto& v : transformFeedbackVaryings) key.append(v).push_back('\x02');
    void* context = platform::CurrentGLContext();

    {
        std::lock_guard<std::mutex> lock(TheCache().mutex);
        for (ProgramCacheEntry* e : Cache()) {
            if (e->context == context && e->key == key && glIsProgram(e->program)) {
                ++e->refCount;
                entry_ = e;
                program_ = e->program;
                uniforms_.clear();
                return true;
            }
        }
    }

    // Compiling and linking run without the lock, so contexts on other threads are not held up.
    GLuint program = BuildProgram(vertexText, geometryText, fragmentText, transformFeedbackVaryings,
                                  role ? role : "program");
    if (!program) return false;

    // Held without an entry until the cache takes it, so a throw below still leaves it to
    // FreeGLResources.
    program_ = program;
    uniforms_.clear();
    auto e = std::make_unique<ProgramCacheEntry>(ProgramCacheEntry{context, std::move(key), program, 1});
    {
        std::lock_guard<std::mutex> lock(TheCache().mutex);
        Cache().push_back(e.get());
    }
    entry_ = e.release();
    return true;
}

void FFGLShader::FreeGLResources() {
    if (entry_) {
        GLuint toDelete = 0;
        {
            std::lock_guard<std::mutex> lock(TheCache().mutex);
            if (--entry_->refCount == 0) {
                auto& cache = Cache();
                for (auto it = cache.begin(); it != cache.end(); ++it) {
                    if (*it == entry_) {
                        cache.erase(it);
                        break;
                    }
                }
                if (cache.empty()) std::vector<ProgramCacheEntry*>().swap(cache);
                toDelete = entry_->program;
                delete entry_;
            }
        }
        if (toDelete && glIsProgram(toDelete)) glDeleteProgram(toDelete);
        entry_ = nullptr;
        program_ = 0;
    } else if (program_) {
        if (glIsProgram(program_)) glDeleteProgram(program_);
        program_ = 0;
    }
    uniforms_.clear();
}

GLint FFGLShader::FindUniform(const char* name) {
    if (!program_ || !name) return -1;
    auto it = uniforms_.find(std::string_view(name));
    if (it != uniforms_.end()) return it->second;
    GLint loc = glGetUniformLocation(program_, name);
    uniforms_.emplace(name, loc);
    return loc;
}

void FFGLShader::Set(const char* name, float v) {
    GLint loc = FindUniform(name);
    if (loc >= 0) glUniform1f(loc, v);
}
void FFGLShader::Set(const char* name, float x, float y) {
    GLint loc = FindUniform(name);
    if (loc >= 0) glUniform2f(loc, x, y);
}
void FFGLShader::Set(const char* name, float x, float y, float z) {
    GLint loc = FindUniform(name);
    if (loc >= 0) glUniform3f(loc, x, y, z);
}
void FFGLShader::Set(const char* name, float x, float y, float z, float w) {
    GLint loc = FindUniform(name);
    if (loc >= 0) glUniform4f(loc, x, y, z, w);
}
void FFGLShader::SetInt(const char* name, int v) {
    GLint loc = FindUniform(name);
    if (loc >= 0) glUniform1i(loc, v);
}
void FFGLShader::SetInt(const char* name, int x, int y) {
    GLint loc = FindUniform(name);
    if (loc >= 0) glUniform2i(loc, x, y);
}

ProgramCacheStats GetProgramCacheStats() {
    std::lock_guard<std::mutex> lock(TheCache().mutex);
    return {Cache().size(), gProgramsCompiled.load()};
}

}  // namespace ffglex
