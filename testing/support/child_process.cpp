/*
 * Starts a program with posix_spawn, its standard input and output joined to this process by two
 * pipes, so a test can read its output line by line, close its input, and wait for it or kill it.
 * pid_ stays -1 when the program could not start and becomes -1 once the child is reaped, so wait,
 * kill and exited_within do nothing after that. reaped is the one place that records the exit
 * status. The destructor closes the input, allows 5 s for a normal end, then kills.
 */
#include "child_process.h"

#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velkora::testing_support {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    int to_child[2];
    int from_child[2];
    // If the second pipe fails, the ends of the first are closed before throwing, so neither pipe
    // is left open.
    if (pipe(to_child) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (pipe(from_child) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads the first pipe as its standard input and writes the second as its standard
    // output. It also closes the parent's ends; if it kept the write end of its own input open,
    // that input would never reach end of file.
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    // argv[0] is the program path itself; the char pointers point into words, which outlives the
    // spawn call.
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno, and environ hands the child
    // this process's environment.
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends; if it kept the write end of the output pipe, reading
    // stdout_ would never reach end of file.
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = fdopen(from_child[0], "r");
    if (failed != 0) {
        pid_ = -1;
        close_stdin();
        std::fclose(stdout_);
        throw std::runtime_error("cannot start " + program);
    }
}

ChildProcess::~ChildProcess()
{
    close_stdin();
    if (pid_ > 0 && !exited_within(std::chrono::seconds(5))) {
        kill();
    }
    if (stdout_ != nullptr) {
        std::fclose(stdout_);
    }
}

std::string ChildProcess::read_line()
{
    char line[4096];
    // fgets reads at most 4095 characters, so a longer line comes back in several pieces. A blank
    // line also comes back empty, just as the end of output does.
    if (stdout_ == nullptr || std::fgets(line, sizeof(line), stdout_) == nullptr) {
        return {};
    }
    std::string text(line);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

void ChildProcess::close_stdin()
{
    if (stdin_ >= 0) {
        close(stdin_);
        stdin_ = -1;
    }
}

bool ChildProcess::exited_within(std::chrono::milliseconds limit)
{
    // Polls waitpid without blocking every 20 ms until the child is reaped or the limit passes.
    // With a 5 s limit that is about 250 polls. It returns true at once when the child was already
    // reaped.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void ChildProcess::wait()
{
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
        reaped(status);
    }
}

void ChildProcess::kill()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

void ChildProcess::reaped(int status)
{
    pid_ = -1;
    // A child ended by a signal, as kill() does, gets -1 rather than an exit code.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace velkora::testing_support
