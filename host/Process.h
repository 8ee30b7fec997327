// A child program started from an argument vector (never through a shell, so no path or value
// can change what runs), with optional pipes to its standard input and from its standard output.
// Its error output goes to a private unlinked file, so a chatty child can never fill a pipe and
// stall, and its last line is kept for the one-line failure report. Linux only: the Windows build
// answers every Start with a clear error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is looked up on PATH. A missing program is reported as "<name> not found". The
    // child gets this process's environment with `environment`'s "NAME=VALUE" entries put over it.
    bool Start(const std::vector<std::string>& argv, bool pipeStdin, bool pipeStdout, std::string* error,
               const std::vector<std::string>& environment = {});
    // Writes all bytes to the child's input; false once the child has gone (broken pipe).
    bool Write(const void* data, std::size_t size);
    // Reads up to `size` bytes, blocking until that many arrive or the output ends; returns the count.
    std::size_t Read(void* data, std::size_t size);
    void CloseStdin();
    // Waits for the child; its exit code, or -1 when a signal ended it.
    int Wait();
    // Ends a child that is no longer wanted and reaps it.
    void Kill();
    bool Running() const { return pid_ > 0; }
    // Everything the child wrote to its error output, and its last non-empty line.
    std::string ErrorOutput() const;
    std::string LastErrorLine() const;

private:
    int pid_ = -1;
    int stdinFd_ = -1, stdoutFd_ = -1, stderrFd_ = -1;
};

// Runs a program to completion and collects its standard output. False with *error when it
// cannot start or exits non-zero (the error then holds its last error line).
bool RunAndCapture(const std::vector<std::string>& argv, std::string* output, std::string* error);

// This process's resident memory in bytes (the working set on Windows); 0 where the system does
// not say.
std::int64_t ResidentBytes();

}  // namespace fxhost
