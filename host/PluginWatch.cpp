// The watch on what a plugin itself does, from inside its own import slots (host/Interpose.h):
// each GL function it calls, however it got it (imported, through a GL loader, or through a
// shared loader library's pointers), goes through a stub that counts the call; its heap
// allocations go through wrappers that count them while steady frames are watched; each of its
// draws may be shown to an observer first. The host's own calls and the driver's go their usual
// way, so every count is the plugin's (and its own threads').
//
// A stub is x86-64 code written here: count, then jump on to the function, touching nothing
// but r11, which both the System V and the Windows x64 conventions leave free at a call.
#include "host/PluginWatch.h"

#include <GL/glew.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "host/Interpose.h"

namespace fxhost {

namespace {

// ---------------------------------------------------------------------------------------------
// Counting stubs

constexpr std::size_t kStubBytes = 32, kMaxStubs = 8192;
std::uint64_t gCounts[kMaxStubs];
std::vector<std::string> gStubNames;
std::map<std::pair<std::string, void*>, void*> gStubs;
unsigned char* gCode = nullptr;
std::size_t gCodeLeft = 0;
std::mutex gStubMutex;
bool gInstalled = false;
std::string gWhyNot = "not installed";

void* MakeStub(const std::string& name, void* target) {
    std::lock_guard<std::mutex> lock(gStubMutex);
    const auto key = std::make_pair(name, target);
    if (auto it = gStubs.find(key); it != gStubs.end()) return it->second;
    if (gStubNames.size() >= kMaxStubs) return target;
    if (gCodeLeft < kStubBytes) {
        gCode = static_cast<unsigned char*>(ExecutableMemory(1 << 16));
        gCodeLeft = gCode ? 1 << 16 : 0;
        if (!gCode) return target;
    }
    std::uint64_t* counter = &gCounts[gStubNames.size()];
    unsigned char* s = gCode;
    const auto counterBits = reinterpret_cast<std::uint64_t>(counter);
    const auto targetBits = reinterpret_cast<std::uint64_t>(target);
    // movabs r11, counter; lock inc qword [r11]; movabs r11, target; jmp r11
    const unsigned char code[kStubBytes] = {0x49, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x49, 0xFF, 0x03,
                                            0x49, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0xFF, 0xE3, 0xCC,
                                            0xCC, 0xCC, 0xCC, 0xCC};
    std::memcpy(s, code, kStubBytes);
    std::memcpy(s + 2, &counterBits, 8);
    std::memcpy(s + 16, &targetBits, 8);
    gCode += kStubBytes;
    gCodeLeft -= kStubBytes;
    gStubNames.push_back(name);
    gStubs[key] = s;
    return s;
}

// "glDrawArrays" and the like; not "glewInit" (the loader library's own) nor "glXGetProcAddress".
bool IsGLFunction(const char* name) {
    return name[0] == 'g' && name[1] == 'l' && name[2] >= 'A' && name[2] <= 'Z' && name[2] != 'X';
}

// ---------------------------------------------------------------------------------------------
// Draws, shown to the observer before they go on

DrawObserver gDrawObserver = nullptr;

// Draws, compiles and links under way. Between two frames only a thread of the plugin's own can be
// inside one, and a driver builds a program's code in them (at its first draw in a state), which may
// take longer than many frames: while one runs the plugin is still preparing, though no new call
// shows in the counts.
std::atomic<int> gPreparing{0};

// The draws, each forwarding to the function the plugin would have called.
#define NOX_DRAW(NAME, PARAMS, ARGS)                         \
    using NAME##Fn = void(GLAPIENTRY*) PARAMS;                \
    NAME##Fn gReal_##NAME = nullptr;                          \
    void GLAPIENTRY Watched_##NAME PARAMS {                   \
        if (gDrawObserver) gDrawObserver(#NAME);              \
        gPreparing.fetch_add(1);                              \
        gReal_##NAME ARGS;                                    \
        gPreparing.fetch_sub(1);                              \
    }
NOX_DRAW(glDrawArrays, (GLenum m, GLint f, GLsizei c), (m, f, c))
NOX_DRAW(glDrawElements, (GLenum m, GLsizei c, GLenum t, const void* i), (m, c, t, i))
NOX_DRAW(glDrawArraysInstanced, (GLenum m, GLint f, GLsizei c, GLsizei n), (m, f, c, n))
NOX_DRAW(glDrawElementsInstanced, (GLenum m, GLsizei c, GLenum t, const void* i, GLsizei n), (m, c, t, i, n))
NOX_DRAW(glDrawRangeElements, (GLenum m, GLuint s, GLuint e, GLsizei c, GLenum t, const void* i), (m, s, e, c, t, i))
NOX_DRAW(glDrawElementsBaseVertex, (GLenum m, GLsizei c, GLenum t, const void* i, GLint b), (m, c, t, i, b))
#undef NOX_DRAW

#define NOX_PREPARE(NAME, PARAMS, ARGS)           \
    using NAME##Fn = void(GLAPIENTRY*) PARAMS;     \
    NAME##Fn gReal_##NAME = nullptr;               \
    void GLAPIENTRY Watched_##NAME PARAMS {        \
        gPreparing.fetch_add(1);                   \
        gReal_##NAME ARGS;                         \
        gPreparing.fetch_sub(1);                   \
    }
NOX_PREPARE(glCompileShader, (GLuint shader), (shader))
NOX_PREPARE(glLinkProgram, (GLuint program), (program))
#undef NOX_PREPARE

struct Redirect {
    const char* name;
    void* replacement;
    void** original;
};

#define NOX_ENTRY(NAME) {#NAME, reinterpret_cast<void*>(&Watched_##NAME), reinterpret_cast<void**>(&gReal_##NAME)}
// The functions that go through a wrapper of ours after their stub: the draws and the compiles.
const Redirect kWrapped[] = {NOX_ENTRY(glDrawArrays),          NOX_ENTRY(glDrawElements),
                           NOX_ENTRY(glDrawArraysInstanced), NOX_ENTRY(glDrawElementsInstanced),
                           NOX_ENTRY(glDrawRangeElements),   NOX_ENTRY(glDrawElementsBaseVertex),
                           NOX_ENTRY(glCompileShader),       NOX_ENTRY(glLinkProgram)};

// A GL function the plugin reaches through `real`: the stub it calls instead.
void* RouteGL(const char* name, void* real) {
    for (const Redirect& d : kWrapped)
        if (!std::strcmp(d.name, name)) {
            if (!*d.original) *d.original = real;
            return MakeStub(name, d.replacement);
        }
    return MakeStub(name, real);
}

// ---------------------------------------------------------------------------------------------
// GL loaders: what they answer goes through RouteGL

using LoaderFn = void* (*)(const char*);
LoaderFn gLoaders[4] = {};
template <int K>
void* WatchedLoader(const char* name) {
    void* real = gLoaders[K] ? gLoaders[K](name) : nullptr;
    return real && name && IsGLFunction(name) ? RouteGL(name, real) : real;
}
const Redirect kLoaders[] = {
    {"glXGetProcAddress", reinterpret_cast<void*>(&WatchedLoader<0>), reinterpret_cast<void**>(&gLoaders[0])},
    {"glXGetProcAddressARB", reinterpret_cast<void*>(&WatchedLoader<1>), reinterpret_cast<void**>(&gLoaders[1])},
    {"eglGetProcAddress", reinterpret_cast<void*>(&WatchedLoader<2>), reinterpret_cast<void**>(&gLoaders[2])},
    {"wglGetProcAddress", reinterpret_cast<void*>(&WatchedLoader<3>), reinterpret_cast<void**>(&gLoaders[3])},
};

// ---------------------------------------------------------------------------------------------
// Heap allocations, counted only inside FF_PROCESS_OPENGL while a steady frame is watched

std::atomic<bool> gInFrame{false}, gCounting{false};
std::atomic<std::uint64_t> gAllocations{0}, gBytes{0};

const void* gPlugin = nullptr;

inline void Note(std::size_t bytes) {
    if (!gInFrame.load(std::memory_order_relaxed) || !gCounting.load(std::memory_order_relaxed)) return;
    // The C++ runtime's slots are everyone's: count only what the plugin's code asked for.
    if (!CalledFromModule(gPlugin)) return;
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gBytes.fetch_add(bytes, std::memory_order_relaxed);
}

#define NOX_ALLOC(NAME, R, PARAMS, ARGS, BYTES) \
    using NAME##Fn = R(*) PARAMS;               \
    NAME##Fn gReal_##NAME = nullptr;            \
    R Watched_##NAME PARAMS {                   \
        Note(BYTES);                            \
        return gReal_##NAME ARGS;               \
    }
NOX_ALLOC(malloc, void*, (std::size_t n), (n), n)
NOX_ALLOC(calloc, void*, (std::size_t n, std::size_t k), (n, k), n * k)
NOX_ALLOC(realloc, void*, (void* p, std::size_t n), (p, n), n)
NOX_ALLOC(aligned_alloc, void*, (std::size_t a, std::size_t n), (a, n), n)
NOX_ALLOC(memalign, void*, (std::size_t a, std::size_t n), (a, n), n)
NOX_ALLOC(posix_memalign, int, (void** p, std::size_t a, std::size_t n), (p, a, n), n)
NOX_ALLOC(strdup, char*, (const char* s), (s), s ? std::strlen(s) + 1 : 0)
NOX_ALLOC(_strdup, char*, (const char* s), (s), s ? std::strlen(s) + 1 : 0)
NOX_ALLOC(_aligned_malloc, void*, (std::size_t n, std::size_t a), (n, a), n)
NOX_ALLOC(HeapAlloc, void*, (void* h, std::uint32_t f, std::size_t n), (h, f, n), n)
NOX_ALLOC(HeapReAlloc, void*, (void* h, std::uint32_t f, void* p, std::size_t n), (h, f, p, n), n)
// operator new and new[], plain, nothrow, aligned and both
NOX_ALLOC(_Znwm, void*, (std::size_t n), (n), n)
NOX_ALLOC(_Znam, void*, (std::size_t n), (n), n)
NOX_ALLOC(_ZnwmRKSt9nothrow_t, void*, (std::size_t n, const void* t), (n, t), n)
NOX_ALLOC(_ZnamRKSt9nothrow_t, void*, (std::size_t n, const void* t), (n, t), n)
NOX_ALLOC(_ZnwmSt11align_val_t, void*, (std::size_t n, std::size_t a), (n, a), n)
NOX_ALLOC(_ZnamSt11align_val_t, void*, (std::size_t n, std::size_t a), (n, a), n)
NOX_ALLOC(_ZnwmSt11align_val_tRKSt9nothrow_t, void*, (std::size_t n, std::size_t a, const void* t), (n, a, t), n)
NOX_ALLOC(_ZnamSt11align_val_tRKSt9nothrow_t, void*, (std::size_t n, std::size_t a, const void* t), (n, a, t), n)
#undef NOX_ALLOC

const Redirect kNews[] = {NOX_ENTRY(_Znwm),
                          NOX_ENTRY(_Znam),
                          NOX_ENTRY(_ZnwmRKSt9nothrow_t),
                          NOX_ENTRY(_ZnamRKSt9nothrow_t),
                          NOX_ENTRY(_ZnwmSt11align_val_t),
                          NOX_ENTRY(_ZnamSt11align_val_t),
                          NOX_ENTRY(_ZnwmSt11align_val_tRKSt9nothrow_t),
                          NOX_ENTRY(_ZnamSt11align_val_tRKSt9nothrow_t)};
const Redirect kAllocs[] = {NOX_ENTRY(malloc),   NOX_ENTRY(calloc),  NOX_ENTRY(realloc),         NOX_ENTRY(aligned_alloc),
                            NOX_ENTRY(memalign), NOX_ENTRY(posix_memalign), NOX_ENTRY(strdup), NOX_ENTRY(_strdup),
                            NOX_ENTRY(_aligned_malloc), NOX_ENTRY(HeapAlloc), NOX_ENTRY(HeapReAlloc)};
#undef NOX_ENTRY

// Points `slot` at `r`'s replacement when it is named so; true when it was.
template <std::size_t N>
bool RedirectSlot(const ImportSlot& slot, const Redirect (&table)[N]) {
    if (slot.variable) return false;
    for (const Redirect& r : table) {
        if (slot.name != r.name) continue;
        void* real = SlotTarget(slot);
        if (real == r.replacement) return true;
        if (!*r.original) *r.original = real;
        WriteSlot(slot.slot, r.replacement);
        return true;
    }
    return false;
}

void Bracket(FFUInt32 code, bool entering) {
    if (code == ffgl::FF_PROCESS_OPENGL) gInFrame.store(entering, std::memory_order_relaxed);
}

}  // namespace

bool InstallWatch(FFGLHost& host, std::string* why) {
    void* entry = host.Symbol("plugMain");
    std::vector<ImportSlot> slots;
    if (!entry || !ModuleImports(entry, &slots, why)) {
        gWhyNot = "the plugin's imports cannot be read: " + (why->empty() ? std::string("no plugMain") : *why);
        return false;
    }
    for (const ImportSlot& s : slots) {
        if (RedirectSlot(s, kLoaders) || RedirectSlot(s, kAllocs) || RedirectSlot(s, kNews)) continue;
        if (!s.variable && IsGLFunction(s.name.c_str())) {
            void* real = SlotTarget(s);
            if (real) WriteSlot(s.slot, RouteGL(s.name.c_str(), real));
        } else if (s.variable && s.name.rfind("__glew", 0) == 0 && s.name.size() > 6 && s.name[6] >= 'A' &&
                   s.name[6] <= 'Z') {
            // A shared GL loader library's function pointer: the plugin reads it through this
            // slot, so it gets a pointer of its own that leads through a stub.
            void* const* variable = static_cast<void* const*>(*s.slot);
            if (!variable || !*variable) continue;
            static std::vector<std::unique_ptr<void*>> shadows;
            shadows.push_back(std::make_unique<void*>(RouteGL(("gl" + s.name.substr(6)).c_str(), *variable)));
            WriteSlot(s.slot, shadows.back().get());
        }
    }
    // The C++ runtime's own code allocates for the plugin's strings and containers through its
    // own slots (operator new only: its malloc is operator new's own, counted once already).
    std::vector<ImportSlot> runtime;
    if (LibraryImports("libstdc++", &runtime))
        for (const ImportSlot& s : runtime) RedirectSlot(s, kNews);
    gPlugin = entry;
    CalledFromModule(entry);  // its first use prepares the stack walk, outside any watched call
    host.SetCallBracket(&Bracket);
    gInstalled = true;
    return true;
}

bool WatchInstalled(std::string* why) {
    if (!gInstalled && why) *why = gWhyNot;
    return gInstalled;
}

WatchCounts ReadWatch() {
    WatchCounts c;
    c.allocations = gAllocations.load();
    c.bytes = gBytes.load();
    c.preparing = gPreparing.load();
    std::lock_guard<std::mutex> lock(gStubMutex);
    for (std::size_t i = 0; i < gStubNames.size(); ++i) {
        const std::uint64_t n = __atomic_load_n(&gCounts[i], __ATOMIC_RELAXED);
        c.glCalls += n;
        if (n) c.perFunction[gStubNames[i]] += n;
    }
    return c;
}

void CountAllocations(bool on) { gCounting.store(on); }

void SetDrawObserver(DrawObserver observer) { gDrawObserver = observer; }

}  // namespace fxhost
