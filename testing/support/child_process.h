// A program of the tests' own started as a second process, with its standard input and output
// on pipes: the tests write nothing to it, read its lines, and end it by closing its input or
// by killing it, as a crash would.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velkora::testing_support {

class ChildProcess
{
public:
    /// Starts `program` with `arguments`; throws std::runtime_error when it cannot.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    /// Closes its input, gives it 5 s to end, then kills it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Its next line of output without the line break; empty at the end of its output.
    [[nodiscard]] std::string read_line();
    /// Closes its standard input, which tells the programs of the tests to end.
    void close_stdin();
    /// Whether it ended within `limit`; its exit status is then known.
    [[nodiscard]] bool exited_within(std::chrono::milliseconds limit);
    /// Waits for it to end, however long that takes.
    void wait();
    /// Ends it the hard way (SIGKILL) and waits for it.
    void kill();
    /// Its exit status once it has ended normally; -1 otherwise.
    [[nodiscard]] int exit_status() const { return exit_status_; }

private:
    void reaped(int status);

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::FILE* stdout_ = nullptr;
    int exit_status_ = -1;
};

} // namespace velkora::testing_support
