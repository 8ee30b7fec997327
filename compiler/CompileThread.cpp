#include "compiler/CompileThread.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "compiler/WarmReplay.h"
#include "platform/NeverDestroyed.h"
#include "platform/Platform.h"
#include "platform/SharedContext.h"

namespace compiler {

struct ProgramJob {
    enum class State { Queued, Running, Done, Withdrawn, Dropped };
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Queued;
    bool abandoned = false;  // wanted no more while the thread was at it: the thread deletes it
    std::string vertex, fragment;
    JobNames names;  // made on the host's thread
    JobResult result;
    GLsync fence = nullptr;
    bool fenceWaited = false;  // host thread only
};

struct DrawsPending {
    std::mutex mutex;
    std::condition_variable changed;
    int left = 0;
    bool stopped = false;  // the lanes stopped before making them all
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastMade = since;
    std::chrono::steady_clock::time_point drawStarted = since;  // when a lane began the last of them
    void Made() {
        std::lock_guard<std::mutex> lock(mutex);
        --left;
        lastMade = std::chrono::steady_clock::now();
        changed.notify_all();
    }
    void Begun() {
        std::lock_guard<std::mutex> lock(mutex);
        drawStarted = std::chrono::steady_clock::now();
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        changed.notify_all();
    }
};

struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<ProgramJob>> queue;
    bool stopping = false;
    // Warm draws by their state key: handed over, and made on a lane's context.
    std::vector<std::string> warmQueued, warmDone;
    std::thread thread;
    platform::SharedGLContext* context = nullptr;  // shares with the host's context
    // The warm draws are made by lanes of their own, a few side by side: the driver builds each
    // state's code on the thread that draws it, and there are many more of those than programs.
    // Each lane's context shares nothing: the warm draws' objects (program twins, stand-ins) stay
    // out of the host's sight, and it may be destroyed. None when none could be made: no warm
    // draws then.
    struct Lane {
        std::deque<std::shared_ptr<WarmDraw>> queue;  // guarded by the worker's mutex
        bool drawing = false;                         // likewise
        std::size_t bytes = 0;  // the program texts of the draws queued and at hand; likewise
        std::thread thread;
        platform::SharedGLContext* own = nullptr;
        WarmReplay replay;  // the lane's own objects; used on the lane only
    };
    std::vector<std::unique_ptr<Lane>> lanes;
    // The lane each program's warm draws go to (the program's texts), guarded by the mutex.
    std::vector<std::pair<std::string, std::size_t>> programLanes;
    // `bySize`: a new program goes to the lane with the least program text before it, not the
    // fewest draws.
    std::size_t LaneFor(const std::string& texts, bool bySize);
    // Puts a warm draw on its program's lane and wakes the lanes; with the mutex held.
    void Queue(std::shared_ptr<WarmDraw> draw, bool bySize);

    void Run();
    void RunLane(Lane& lane);
    // The next task of `tasks`, waiting for one; null once stopping.
    template <typename T>
    std::shared_ptr<T> Next(std::deque<std::shared_ptr<T>>& tasks) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return stopping || !tasks.empty(); });
        if (stopping) return nullptr;
        std::shared_ptr<T> task = std::move(tasks.front());
        tasks.pop_front();
        return task;
    }
    void CompileProgram(ProgramJob& job);
};

namespace {

// Contexts of threads that stopped, kept for the host context they share with. Mesa's drivers
// keep per-context pieces of the programs a context linked, and free them through that context:
// one destroyed while such programs live (the host's, in the cache or compiled later from the
// same share group) leaves the host's next draws reading freed memory. So a context is made once
// per host context and never destroyed; a thread made later for the same host context takes it
// up again once it has proved that it still shares objects with that host context (the host
// context may have been destroyed and another made at the same address).
struct Parked {
    void* hostContext;
    platform::SharedGLContext* context;
};

struct Registry {
    std::mutex mutex;
    std::vector<CompileThread*> threads;
    std::vector<Parked> parked;
};
Registry& TheRegistry() { return platform::NeverDestroyed<Registry>(); }

// The parked contexts stay alive for the life of the process (see Parked), but our handles of them
// live in the library's memory: when a host unloads the library they are freed, so that nothing of
// ours is left unreachable. The contexts themselves go with the display or the process.
struct ForgetParkedAtUnload {
    ~ForgetParkedAtUnload() {
        Registry& reg = TheRegistry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        for (const Parked& p : reg.parked) platform::ForgetSharedGLContext(p.context);
        std::vector<Parked>().swap(reg.parked);
    }
} forgetParkedAtUnload;

bool SwitchedOff() {
    std::string value;
    return platform::GetEnv("NOX_COMPILE_THREAD", &value) && (value == "off" || value == "0");
}

// Drivers on which a thread makes the host's frames wait longer, not shorter. Mesa's zink (GL over
// Vulkan): the host's next draw waits for what the thread's context is compiling, so one early
// frame took 2.7 s where the frames' own plan never takes more than 0.65 s.
bool ThreadHurts() {
    const GLubyte* renderer = glGetString(GL_RENDERER);
    return renderer && std::strstr(reinterpret_cast<const char*>(renderer), "zink") != nullptr;
}

std::string InfoLog(GLuint object, bool program) {
    GLint len = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &len);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &len);
    std::string log(static_cast<std::size_t>(len > 1 ? len : 1), '\0');
    if (program)
        glGetProgramInfoLog(object, len, nullptr, &log[0]);
    else
        glGetShaderInfoLog(object, len, nullptr, &log[0]);
    return log.c_str();
}

// Lanes for the warm draws: a few beside the host's thread and the compiling one, one where the
// machine has few cores.
unsigned WarmLanes() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(1u, std::min(4u, cores / 3));
}

bool Contains(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// What a lane's draw costs, in bytes of program text: llvmpipe spends about as long on the code of
// a small pass (2 to 5 kB of text) as on 4 kB more of text, and the rest grows with the text.
std::size_t ProgramBytes(const WarmDraw& d) {
    constexpr std::size_t kDrawBase = 4096;
    return kDrawBase + d.stages[0].size() + d.stages[1].size() + d.stages[2].size();
}

// Mesa offers program binaries only where it has a shader cache (GL_ARB_get_program_binary):
// the one place where code a lane built is found again by the host's context.
bool DriverSharesCode() {
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    return formats > 0;
}

}  // namespace

void Worker::CompileProgram(ProgramJob& job) {
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        if (job.state != ProgramJob::State::Queued) return;
        job.state = ProgramJob::State::Running;
    }
    JobResult r;
    const GLuint* stages = job.names.shaders;
    const GLuint program = job.names.program;
    const std::string* texts[2] = {&job.vertex, &job.fragment};
    for (int i = 0; i < 2 && r.failedStage < 0; ++i) {
        const char* src = texts[i]->c_str();
        glShaderSource(stages[i], 1, &src, nullptr);
        glCompileShader(stages[i]);
        GLint ok = GL_FALSE;
        glGetShaderiv(stages[i], GL_COMPILE_STATUS, &ok);
        if (ok != GL_TRUE) {
            r.failedStage = i == 0 ? 0 : 2;
            r.infoLog = InfoLog(stages[i], false);
        }
    }
    if (r.failedStage < 0) {
        glAttachShader(program, stages[0]);
        glAttachShader(program, stages[1]);
        glLinkProgram(program);
        GLint ok = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            r.failedStage = 3;
            r.infoLog = InfoLog(program, true);
        }
        glDetachShader(program, stages[0]);
        glDetachShader(program, stages[1]);
    }
    for (int i = 0; i < 2; ++i) glDeleteShader(stages[i]);
    if (r.failedStage >= 0) glDeleteProgram(program);
    r.program = r.failedStage < 0 ? program : 0;
    // The host's context may use the program once this fence has signalled there.
    GLsync fence = r.program ? glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) : nullptr;
    glFlush();
    std::lock_guard<std::mutex> lock(job.mutex);
    job.names = JobNames{};
    if (job.abandoned) {
        if (fence) glDeleteSync(fence);
        if (r.program) glDeleteProgram(r.program);
        job.state = ProgramJob::State::Dropped;
    } else {
        job.result = std::move(r);
        job.fence = fence;
        job.state = ProgramJob::State::Done;
    }
    job.changed.notify_all();
}

void Worker::Run() {
    while (std::shared_ptr<ProgramJob> job = Next(queue)) CompileProgram(*job);
    // What was never begun goes back to whoever collects it.
    std::deque<std::shared_ptr<ProgramJob>> left;
    {
        std::lock_guard<std::mutex> lock(mutex);
        left.swap(queue);
    }
    for (auto& job : left) {
        std::lock_guard<std::mutex> lock(job->mutex);
        if (job->state == ProgramJob::State::Queued) job->state = ProgramJob::State::Withdrawn;
        job->changed.notify_all();
    }
    if (platform::MakeSharedGLContextCurrent(context)) {
        glFinish();
        platform::ReleaseSharedGLContextCurrent(context);
    }
}

void Worker::Queue(std::shared_ptr<WarmDraw> draw, bool bySize) {
    warmQueued.push_back(draw->key);
    // Every draw of one program on one lane, in the order asked: its twin there has the code of
    // the states before, as the host's program will have.
    Lane& lane = *lanes[LaneFor(ProgramTexts(*draw), bySize)];
    lane.bytes += ProgramBytes(*draw);
    lane.queue.push_back(std::move(draw));
    wake.notify_all();
}

std::size_t Worker::LaneFor(const std::string& texts, bool bySize) {
    for (const auto& p : programLanes)
        if (p.first == texts) return p.second;
    // A program new to the lanes goes to the one with the least before it: one building a large
    // program for long would hold up every program that happened to follow it there. Where the
    // host waits for the draws, what a lane has before it is measured by its programs' texts,
    // which is roughly what the driver's code for them costs.
    std::size_t best = 0, bestLoad = static_cast<std::size_t>(-1);
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const std::size_t load =
            bySize ? lanes[i]->bytes : lanes[i]->queue.size() + (lanes[i]->drawing ? 1 : 0);
        if (load < bestLoad) {
            best = i;
            bestLoad = load;
        }
    }
    programLanes.emplace_back(texts, best);
    return best;
}

void Worker::RunLane(Lane& lane) {
    platform::NameThisThread("nox-warm");
    const bool current = platform::MakeSharedGLContextCurrent(lane.own);
    while (std::shared_ptr<WarmDraw> draw = Next(lane.queue)) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lane.drawing = true;
        }
        if (draw->pending) draw->pending->Begun();
        if (current) lane.replay.Draw(*draw);
        {
            std::lock_guard<std::mutex> lock(mutex);
            lane.drawing = false;
            lane.bytes -= ProgramBytes(*draw);
            warmDone.push_back(draw->key);
        }
        if (draw->pending) draw->pending->Made();
    }
    // A host waiting for draws that will not be made now waits no longer.
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& left : lane.queue)
            if (left->pending) left->pending->Stop();
    }
    if (current) {
        lane.replay.Release();
        glFinish();
        platform::ReleaseSharedGLContextCurrent(lane.own);
    }
}

CompileThread* CompileThread::Acquire() {
    void* host = platform::CurrentGLContext();
    if (!host) return nullptr;
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (CompileThread* t : reg.threads)
        if (t->hostContext_ == host) {
            ++t->references_;
            return t;
        }
    if (SwitchedOff() || ThreadHurts()) return nullptr;
    platform::SharedGLContext* context = nullptr;
    for (auto it = reg.parked.begin(); it != reg.parked.end(); ++it)
        if (it->hostContext == host) {
            context = it->context;
            reg.parked.erase(it);
            break;
        }
    const bool reused = context != nullptr;
    if (!context) context = platform::CreateSharedGLContext();
    if (!context) return nullptr;
    // A sync object is shared: the thread sees this one only where the two contexts share.
    GLsync probe = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    auto worker = std::make_shared<Worker>();
    worker->context = context;
    for (unsigned i = 0; i < WarmLanes(); ++i) {
        auto lane = std::make_unique<Worker::Lane>();
        lane->own = platform::CreateSharedGLContext(false);
        if (!lane->own) break;
        worker->lanes.push_back(std::move(lane));
    }
    // The thread reports whether its context could be made current before it takes any work.
    std::mutex startMutex;
    std::condition_variable started;
    int madeCurrent = -1;
    worker->thread = std::thread([w = worker.get(), probe, &startMutex, &started, &madeCurrent] {
        platform::NameThisThread("nox-compile");
        bool ok = platform::MakeSharedGLContextCurrent(w->context);
        if (ok && (!probe || !glIsSync(probe))) {
            platform::ReleaseSharedGLContextCurrent(w->context);
            ok = false;
        }
        {
            // Told under the lock: the waiter's condition variable ends with Acquire.
            std::lock_guard<std::mutex> l(startMutex);
            madeCurrent = ok ? 1 : 0;
            started.notify_one();
        }
        if (ok) w->Run();
    });
    {
        std::unique_lock<std::mutex> l(startMutex);
        started.wait(l, [&] { return madeCurrent >= 0; });
    }
    if (probe) glDeleteSync(probe);
    if (madeCurrent != 1) {
        worker->thread.join();
        for (auto& lane : worker->lanes) platform::DestroySharedGLContext(lane->own);
        // One taken up again shares with a host context that is gone: nothing uses its programs,
        // and it stays parked under no host context. A new one never linked anything.
        if (reused)
            reg.parked.push_back({nullptr, context});
        else
            platform::DestroySharedGLContext(context);
        return nullptr;
    }
    for (auto& lane : worker->lanes)
        lane->thread = std::thread([w = worker.get(), l = lane.get()] { w->RunLane(*l); });
    auto* t = new CompileThread(std::move(worker));
    t->hostContext_ = host;
    t->references_ = 1;
    t->drawsShareCode_ = DriverSharesCode();
    reg.threads.push_back(t);
    return t;
}

void CompileThread::Release(CompileThread* t) {
    if (!t) return;
    {
        Registry& reg = TheRegistry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        if (--t->references_ > 0) return;
        reg.threads.erase(std::find(reg.threads.begin(), reg.threads.end(), t));
        if (reg.threads.empty()) std::vector<CompileThread*>().swap(reg.threads);
    }
    Worker& w = *t->worker_;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.stopping = true;
    }
    w.wake.notify_all();
    w.thread.join();
    for (auto& lane : w.lanes) {
        lane->thread.join();
        platform::DestroySharedGLContext(lane->own);
    }
    w.lanes.clear();
    {
        Registry& reg = TheRegistry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        reg.parked.push_back({t->hostContext_, w.context});
    }
    w.context = nullptr;
    delete t;
}

CompileThread* CompileThread::Current() {
    void* host = platform::CurrentGLContext();
    if (!host) return nullptr;
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (CompileThread* t : reg.threads)
        if (t->hostContext_ == host) return t;
    return nullptr;
}

std::shared_ptr<ProgramJob> CompileThread::StartProgram(const std::string& vertexText,
                                                        const std::string& fragmentText) {
    auto job = std::make_shared<ProgramJob>();
    job->vertex = vertexText;
    job->fragment = fragmentText;
    job->names.shaders[0] = glCreateShader(GL_VERTEX_SHADER);
    job->names.shaders[1] = glCreateShader(GL_FRAGMENT_SHADER);
    job->names.program = glCreateProgram();
    // The thread fills them in: they exist for it once this context has sent them on.
    glFlush();
    {
        std::lock_guard<std::mutex> lock(worker_->mutex);
        worker_->queue.push_back(job);
    }
    worker_->wake.notify_all();
    return job;
}

bool CompileThread::WarmDrawDone(const std::string* const stages[3], GLuint vertexArray, GLsizei drawCount,
                                 bool linkedHere, bool* requested, std::shared_ptr<DrawsPending>* await) {
    const bool first = !*requested;
    *requested = true;
    auto draw = std::make_shared<WarmDraw>();
    if (!CaptureWarmDraw(stages, vertexArray, drawCount, draw.get())) return true;
    draw->linkedHere = linkedHere;
    draw->firstOfProgram = first;
    Worker& w = *worker_;
    if (w.lanes.empty()) return true;
    std::lock_guard<std::mutex> lock(w.mutex);
    if (Contains(w.warmDone, draw->key)) return true;
    if (Contains(w.warmQueued, draw->key)) return false;
    if (await) {
        if (!*await) *await = std::make_shared<DrawsPending>();
        std::lock_guard<std::mutex> count((*await)->mutex);
        ++(*await)->left;
        draw->pending = *await;
    }
    w.Queue(std::move(draw), await != nullptr);
    return false;
}

bool CompileThread::LanesIdle() const {
    Worker& w = *worker_;
    std::lock_guard<std::mutex> lock(w.mutex);
    for (const auto& lane : w.lanes)
        if (!lane->queue.empty()) return false;
    return !w.lanes.empty();
}

bool AwaitDraws(DrawsPending& pending, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(pending.mutex);
    pending.changed.wait_until(lock, pending.since + bound, [&] { return pending.left <= 0 || pending.stopped; });
    return pending.left <= 0;
}

void CompileThread::ProbeCache(const std::string& tag) {
    Worker& w = *worker_;
    if (probe_ || w.lanes.empty() || !drawsShareCode_) return;
    auto draw = std::make_shared<WarmDraw>(ProbeDraw(tag));
    draw->firstOfProgram = true;
    probe_ = std::make_shared<DrawsPending>();
    probe_->left = 1;
    draw->pending = probe_;
    std::lock_guard<std::mutex> lock(w.mutex);
    w.Queue(std::move(draw), true);
}

bool CompileThread::CacheHeldProbe() const {
    // Linking the probe's twin and finding its code take a few milliseconds; building that code
    // takes llvmpipe several times as long.
    constexpr std::chrono::milliseconds kFound{15};
    if (!probe_) return false;
    std::lock_guard<std::mutex> lock(probe_->mutex);
    return probe_->left == 0 && probe_->lastMade - probe_->drawStarted < kFound;
}

JobState Poll(ProgramJob& job, GLuint* program) {
    *program = 0;
    std::lock_guard<std::mutex> lock(job.mutex);
    if (job.state != ProgramJob::State::Done) return JobState::Compiling;
    if (!job.result.program) return JobState::Failed;
    if (!job.fenceWaited) {
        const GLenum r = glClientWaitSync(job.fence, 0, 0);
        if (r == GL_TIMEOUT_EXPIRED) return JobState::Compiling;
        glDeleteSync(job.fence);
        job.fence = nullptr;
        job.fenceWaited = true;
    }
    *program = job.result.program;
    return JobState::Ready;
}

bool Collect(ProgramJob& job, JobResult* result) {
    std::unique_lock<std::mutex> lock(job.mutex);
    if (job.state == ProgramJob::State::Queued) job.state = ProgramJob::State::Withdrawn;
    job.changed.wait(lock, [&] {
        return job.state == ProgramJob::State::Done || job.state == ProgramJob::State::Withdrawn;
    });
    if (job.state == ProgramJob::State::Withdrawn) {
        job.names.Delete();
        job.names = JobNames{};
        job.state = ProgramJob::State::Dropped;
        return false;
    }
    if (job.fence && !job.fenceWaited) {
        while (glClientWaitSync(job.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 100000000) == GL_TIMEOUT_EXPIRED) {
        }
        glDeleteSync(job.fence);
        job.fence = nullptr;
        job.fenceWaited = true;
    }
    *result = job.result;
    job.result.program = 0;  // the caller's now
    job.state = ProgramJob::State::Dropped;
    return true;
}

void JobNames::Delete() const {
    for (GLuint shader : shaders)
        if (shader) glDeleteShader(shader);
    if (program) glDeleteProgram(program);
    if (fence) glDeleteSync(fence);
}

JobNames Abandon(ProgramJob& job) {
    JobNames left;
    std::lock_guard<std::mutex> lock(job.mutex);
    switch (job.state) {
        case ProgramJob::State::Queued:
        case ProgramJob::State::Withdrawn:
            left = job.names;
            job.names = JobNames{};
            job.state = ProgramJob::State::Dropped;
            break;
        case ProgramJob::State::Running: job.abandoned = true; break;
        case ProgramJob::State::Done:
            left.program = job.result.program;
            left.fence = job.fenceWaited ? nullptr : job.fence;
            job.result.program = 0;
            job.fence = nullptr;
            job.state = ProgramJob::State::Dropped;
            break;
        default: break;
    }
    return left;
}

}  // namespace compiler
