// The compile thread: programs compiled and warm draws made off the host's thread. One thread per
// host GL context, shared by every instance on it, each holding a reference from its set-up to its
// release. The thread owns a context of its own that shares objects with the host's, takes work
// through one queue and hands programs back through fences; a few lanes beside it make its warm
// draws. The host's thread never waits for them except for a program a frame draws now, and then
// only for that one. Nothing else knows the
// thread exists: callers ask whether a program or a warm draw is ready.
//
// Where the shared context cannot be made (a GLX host, a refused share), on a driver where a thread
// makes the host wait longer (Mesa's zink), or NOX_COMPILE_THREAD is "off" when a thread would be
// made, Acquire gives null and all work stays on the host's thread.
#pragma once

#include <GL/glew.h>

#include <chrono>
#include <memory>
#include <string>

namespace compiler {

struct ProgramJob;
struct Worker;
// Warm draws of one program a frame is about to make itself, counted down by the lanes as they
// make them: the host's thread waits for them (AwaitDraws) so that its own draws find the code.
struct DrawsPending;

class CompileThread {
public:
    // The thread of the context current here, made with its context on first use; null when none
    // can be made. Every non-null Acquire is paired with one Release, with the same context
    // current, after the caller gave back its programs; the last Release stops the thread (in the
    // time of at most one job it has begun) and deletes what it made on its own context.
    static CompileThread* Acquire();
    static void Release(CompileThread* thread);
    // The thread of the context current here, without taking a reference; null when it has none.
    static CompileThread* Current();

    // Hands a vertex and fragment text to the thread and returns at once. The program's names are
    // made here, on the host's context, so that they appear there when they are asked for.
    std::shared_ptr<ProgramJob> StartProgram(const std::string& vertexText, const std::string& fragmentText);

    // For a warm draw about to be made on the host's thread with the state now bound there (the
    // program with `programKey`'s texts, its uniforms, textures and samplers, the draw framebuffer
    // and the fixed-function state): true once the thread has made the same draw on its own
    // context, so the driver's code for that state exists and the draw here is cheap; false while
    // it has not, after handing the draw over the first time it is asked. True as well (draw here)
    // for a state the thread cannot copy. `stages` are the program's three texts (vertex,
    // geometry, fragment; geometry may be empty) and `drawCount` the vertices of one
    // glDrawArrays(GL_TRIANGLES) with `vertexArray`. The driver may key the code of a program's
    // first state on this context apart from that of its later ones (compiler/WarmReplay.h), so
    // the thread is told what the host's context has done with the program: `linkedHere`, it was
    // linked on the host's thread, and frames may have drawn it; `*requested`, a warm draw of it
    // was asked for before (set here).
    // With `await`, the draw is one the host's thread makes itself later in this frame and waits
    // for: it is counted in *await (made when null), and the lanes share such draws out by the
    // size of their programs' texts, so that the largest starts at once on a lane of its own.
    bool WarmDrawDone(const std::string* const stages[3], GLuint vertexArray, GLsizei drawCount, bool linkedHere,
                      bool* requested, std::shared_ptr<DrawsPending>* await = nullptr);
    // Whether a draw the lanes made spares the host's context building the same code: the
    // driver keeps what it builds where every context finds it (Mesa's shader cache on). Without
    // that, a frame that waited for the lanes would only add their time to its own.
    bool DrawsShareCode() const { return drawsShareCode_; }
    // Lanes exist and none has a warm draw queued: draws handed over now start within the one
    // a lane may be at.
    bool LanesIdle() const;
    // Whether the driver's cache already holds what a first frame would build, asked ahead of
    // it: ProbeCache has a lane draw a small program whose text carries `tag` (the thread does
    // it once; the caller names what its frames will compile, so that another version of them
    // does not find the probe of this one), and CacheHeldProbe is true once that draw was made
    // as fast as only code found in the cache is.
    void ProbeCache(const std::string& tag);
    bool CacheHeldProbe() const;

    CompileThread(const CompileThread&) = delete;
    CompileThread& operator=(const CompileThread&) = delete;

private:
    explicit CompileThread(std::shared_ptr<Worker> worker) : worker_(std::move(worker)) {}
    ~CompileThread() = default;
    std::shared_ptr<Worker> worker_;
    void* hostContext_ = nullptr;
    int references_ = 0;
    bool drawsShareCode_ = false;
    std::shared_ptr<DrawsPending> probe_;
};

// Waits until every draw counted in `pending` is made, the thread that makes them stops, or
// `bound` has passed since the first of them was handed over; never longer. True when all were
// made.
bool AwaitDraws(DrawsPending& pending, std::chrono::milliseconds bound);

// The program of a job, asked from the host's thread.
enum class JobState { Compiling, Ready, Failed };
// Never waits. Ready (with *program) once the program is linked and its fence has signalled on
// this context; a warm draw may use it then, before it is collected.
JobState Poll(ProgramJob& job, GLuint* program);
// What became of a job's texts: the program, or the stage that failed (0 vertex, 2 fragment, 3
// the link) with the driver's info log.
struct JobResult {
    GLuint program = 0;
    int failedStage = -1;
    std::string infoLog;
};
// Waits for the job. True with its result; false when the thread never began it (withdrawn now):
// the caller compiles the texts itself.
bool Collect(ProgramJob& job, JobResult* result);
// The job is no longer wanted. What the thread is at it deletes when done; the names of a job it
// has not begun or has finished without anyone collecting it are handed back for the caller to
// delete with the host's context current (zeros for those that need nothing).
struct JobNames {
    GLuint program = 0;
    GLuint shaders[2] = {0, 0};
    GLsync fence = nullptr;
    int Count() const { return (program ? 1 : 0) + (shaders[0] ? 1 : 0) + (shaders[1] ? 1 : 0) + (fence ? 1 : 0); }
    void Delete() const;
};
JobNames Abandon(ProgramJob& job);

}  // namespace compiler
