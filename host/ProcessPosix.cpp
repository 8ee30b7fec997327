// ChildProcess on Linux: posix_spawnp with close-on-exec pipes, so no other child inherits them.
#include "host/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Each object drives one child at a time. Start spawns it and keeps the parent's pipe ends, Write
// and Read move bytes through them, and Wait reaps it and returns the exit code. A positive pid_
// means a child not yet reaped, and -1 in a descriptor means it is closed. The error file outlives
// Wait, so the child's messages can still be read until Kill, the destructor or the next Start
// closes it.
extern char** environ;

namespace fxhost {

namespace {
void CloseFd(int& fd) {
    // Resetting to -1 makes a second close do nothing, rather than hit an unrelated file that has
    // since been given the same number.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// An unlinked temporary file: nothing is left on disk whatever happens to either process.
int AnonymousFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/fxhost-err-XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.data());
    return fd;
}
}  // namespace

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, bool pipeStdin, bool pipeStdout, std::string* error,
                         const std::vector<std::string>& environment) {
    Kill();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (argv.empty()) return fail("no program to run");
    // Writing to a child that has gone must come back as an error, not end this process.
    ::signal(SIGPIPE, SIG_IGN);

    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipeStdin && ::pipe2(in, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    if (pipeStdout && ::pipe2(out, O_CLOEXEC) != 0) {
        CloseFd(in[0]);
        CloseFd(in[1]);
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    // On failure this stays -1: the child's errors then go to /dev/null and ErrorOutput returns an
    // empty string.
    stderrFd_ = AnonymousFile();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeStdin)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (pipeStdout)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (stderrFd_ >= 0)
        posix_spawn_file_actions_adddup2(&actions, stderrFd_, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so "PATH=" is replaced by "PATH=/x" but not by "PATHS=1".
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& set : environment) replaced = replaced || set.compare(0, name.size(), name) == 0;
        if (!replaced) env.push_back(*e);
    }
    for (const std::string& set : environment) env.push_back(const_cast<char*>(set.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here: a write end left open would keep Read from ever seeing
    // the end of output, and a read end would hide a broken pipe from Write.
    CloseFd(in[0]);
    CloseFd(out[1]);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        CloseFd(in[1]);
        CloseFd(out[0]);
        CloseFd(stderrFd_);
        if (rc == ENOENT) return fail(argv[0] + " not found (install it with scripts/setup)");
        return fail("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    pid_ = pid;
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    return true;
}

bool ChildProcess::Write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    // A pipe may take only part of the data, so the loop goes on from where the last write
    // stopped.
    while (size > 0 && stdinFd_ >= 0) {
        const ssize_t n = ::write(stdinFd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return size == 0;
}

std::size_t ChildProcess::Read(void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size && stdoutFd_ >= 0) {
        const ssize_t n = ::read(stdoutFd_, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void ChildProcess::CloseStdin() { CloseFd(stdinFd_); }

int ChildProcess::Wait() {
    // A child that reads its input to the end would otherwise never exit, and waitpid would block
    // forever.
    CloseStdin();
    int code = -1;
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
    }
    // Output stays open until the child is reaped, so a caller must Read it to the end first: a
    // child blocked on a full pipe never exits.
    CloseFd(stdoutFd_);
    return code;
}

void ChildProcess::Kill() {
    // The guard matters because kill with pid -1 signals every process it may reach.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    Wait();
    CloseFd(stderrFd_);
}

std::string ChildProcess::LastErrorLine() const {
    std::string text = ErrorOutput();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const std::size_t nl = text.find_last_of("\r\n");
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

std::string ChildProcess::ErrorOutput() const {
    if (stderrFd_ < 0) return std::string();
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // The child's descriptor shares this file's offset, so pread leaves that alone; moving it
        // would shift where the child writes next.
        const ssize_t n = ::pread(stderrFd_, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
        // Past 1 MiB only the last 8192 bytes are kept; offset still counts from the file's start.
        if (text.size() > (1u << 20)) text.erase(0, text.size() - 8192);
    }
    return text;
}

bool RunAndCapture(const std::vector<std::string>& argv, std::string* output, std::string* error) {
    ChildProcess child;
    if (!child.Start(argv, false, true, error)) return false;
    output->clear();
    char buffer[4096];
    for (;;) {
        const std::size_t n = child.Read(buffer, sizeof buffer);
        output->append(buffer, n);
        // Read returns short only at the end: 8192 bytes of output take reads of 4096, 4096 and 0.
        if (n < sizeof buffer) break;
    }
    const std::string last = child.LastErrorLine();
    const int code = child.Wait();
    if (code != 0) {
        if (error) *error = last.empty() ? argv[0] + " failed (exit " + std::to_string(code) + ")" : last;
        return false;
    }
    return true;
}

std::int64_t ResidentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long long pages = 0, resident = 0;
    const int read = std::fscanf(f, "%lld %lld", &pages, &resident);
    std::fclose(f);
    // The second field counts pages: 2500 pages of 4096 bytes give 10240000.
    return read == 2 ? resident * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace fxhost
