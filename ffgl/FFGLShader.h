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

    bool IsReady() const { return program_ != 0; }
    GLuint GetGLID() const { return program_; }

    // Uniform location by name, looked up once per program and cached; -1 when unused.
    GLint FindUniform(const char* name);
    void Set(const char* name, float v);
    void Set(const char* name, float x, float y);
    void Set(const char* name, float x, float y, float z);
    void Set(const char* name, float x, float y, float z, float w);
    void SetInt(const char* name, int v);
    void SetInt(const char* name, int x, int y);

    // Transform-feedback varyings take part in the cache key; no program of this library uses any.
    std::vector<std::string> transformFeedbackVaryings;

private:
    GLuint program_ = 0;
    ProgramCacheEntry* entry_ = nullptr;
    // Heterogeneous look-up: a frame's uniform uploads allocate nothing.
    std::map<std::string, GLint, std::less<>> uniforms_;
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
