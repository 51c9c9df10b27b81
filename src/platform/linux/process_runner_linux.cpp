#include "platform/process_runner.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace velkora::platform {
namespace {

std::string system_text(int error)
{
    return std::strerror(error);
}

class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe
{
    Fd read_end;
    Fd write_end;
};

Pipe make_pipe()
{
    std::array<int, 2> fds{};
    // Close-on-exec keeps the ends out of every other child; the child's copies are made by
    // dup2, which clears the flag.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw Error("cannot create a pipe: " + system_text(errno));
    }
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void check_spawn_setup(int result)
{
    if (result != 0) {
        throw Error("cannot prepare a child process: " + system_text(result));
    }
}

class FileActions
{
public:
    FileActions() { check_spawn_setup(posix_spawn_file_actions_init(&actions_)); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    void duplicate(int fd, int target)
    {
        check_spawn_setup(posix_spawn_file_actions_adddup2(&actions_, fd, target));
    }
    void open(int target, const char* path, int flags)
    {
        check_spawn_setup(posix_spawn_file_actions_addopen(&actions_, target, path, flags, 0));
    }
    [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

// The child starts with no blocked signals and SIGPIPE at its default, whatever this
// process did with them.
class SpawnAttributes
{
public:
    SpawnAttributes()
    {
        check_spawn_setup(posix_spawnattr_init(&attributes_));
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        check_spawn_setup(posix_spawnattr_setsigmask(&attributes_, &none));
        check_spawn_setup(posix_spawnattr_setsigdefault(&attributes_, &defaults));
        check_spawn_setup(
            posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    [[nodiscard]] const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

// Writing to a child that has closed its input raises SIGPIPE, which would end this whole
// process. The signal is blocked in this thread while it talks to the child, and one that
// the writing raised is taken off the pending set before the old mask comes back.
class SigpipeBlock
{
public:
    SigpipeBlock()
    {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
    }
    ~SigpipeBlock()
    {
        if (!was_pending_) {
            const timespec no_wait{};
            while (sigtimedwait(&pipe_set_, nullptr, &no_wait) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipe_set_{};
    sigset_t old_mask_{};
    bool was_pending_ = false;
};

struct ChildStreams
{
    Fd input;  // our end of the child's standard input
    Fd output; // our end of its standard output
    Fd errors; // our end of its error output
};

// Sets up the child's descriptors 0, 1 and 2 and returns this side's ends of any pipes.
ChildStreams plan_streams(const ProcessRequest& request, FileActions& actions,
                          std::vector<Fd>& child_ends)
{
    ChildStreams ours;
    if (request.input) {
        Pipe pipe = make_pipe();
        actions.duplicate(pipe.read_end.get(), STDIN_FILENO);
        ours.input = std::move(pipe.write_end);
        child_ends.push_back(std::move(pipe.read_end));
    } else {
        actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    }
    if (request.output == ChildOutput::discard) {
        actions.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
        actions.duplicate(STDOUT_FILENO, STDERR_FILENO);
    } else if (request.output == ChildOutput::capture) {
        Pipe out = make_pipe();
        Pipe err = make_pipe();
        actions.duplicate(out.write_end.get(), STDOUT_FILENO);
        actions.duplicate(err.write_end.get(), STDERR_FILENO);
        ours.output = std::move(out.read_end);
        ours.errors = std::move(err.read_end);
        child_ends.push_back(std::move(out.write_end));
        child_ends.push_back(std::move(err.write_end));
    }
    return ours;
}

pid_t spawn(const ProcessRequest& request, const FileActions& actions,
            const SpawnAttributes& attributes)
{
    std::vector<std::string> words;
    words.reserve(request.arguments.size() + 1);
    words.push_back(request.program);
    words.insert(words.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    // glibc reports a failed exec (a missing program, say) here rather than in the child.
    const int result = posix_spawnp(&pid, request.program.c_str(), actions.get(), attributes.get(),
                                    argv.data(), environ);
    if (result != 0) {
        throw ProcessStartError("cannot start " + request.program + ": " + system_text(result));
    }
    return pid;
}

void read_some(Fd& fd, std::string& sink)
{
    std::array<char, 4096> buffer{};
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count > 0) {
        sink.append(buffer.data(), static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
        fd.reset();
    }
}

void write_some(Fd& fd, std::string_view& rest)
{
    const ssize_t count = ::write(fd.get(), rest.data(), rest.size());
    if (count >= 0) {
        rest.remove_prefix(static_cast<std::size_t>(count));
    } else if (errno != EINTR && errno != EAGAIN) {
        fd.reset(); // EPIPE: the child stopped reading, which is its own business
    }
    if (rest.empty()) {
        fd.reset();
    }
}

// Feeds the input and drains both outputs at once, so that neither side can block the
// other on a full pipe.
void exchange(ChildStreams& streams, std::string_view input, ProcessResult& result)
{
    if (streams.input.is_open()) {
        if (input.empty()) {
            streams.input.reset();
        } else {
            ::fcntl(streams.input.get(), F_SETFL, O_NONBLOCK);
        }
    }
    while (streams.input.is_open() || streams.output.is_open() || streams.errors.is_open()) {
        std::array<pollfd, 3> polled{{
            {streams.input.get(), POLLOUT, 0},
            {streams.output.get(), POLLIN, 0},
            {streams.errors.get(), POLLIN, 0},
        }};
        // poll skips entries whose descriptor is negative, that is, the closed ones.
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Error("cannot talk to a child process: " + system_text(errno));
        }
        if (polled[0].revents != 0) {
            write_some(streams.input, input);
        }
        if (polled[1].revents != 0) {
            read_some(streams.output, result.standard_output);
        }
        if (polled[2].revents != 0) {
            read_some(streams.errors, result.error_output);
        }
    }
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw Error("cannot wait for a child process: " + system_text(errno));
        }
    }
    return status;
}

} // namespace

ProcessResult run_process(const ProcessRequest& request)
{
    const SigpipeBlock sigpipe_block;
    FileActions actions;
    std::vector<Fd> child_ends;
    ChildStreams streams = plan_streams(request, actions, child_ends);
    const pid_t pid = spawn(request, actions, SpawnAttributes());
    // Our copies of the child's ends must go, or the outputs would never reach their end.
    child_ends.clear();

    ProcessResult result;
    try {
        const std::string_view input =
            request.input ? std::string_view(*request.input) : std::string_view();
        exchange(streams, input, result);
    } catch (...) {
        streams = ChildStreams{};
        wait_for(pid);
        throw;
    }
    const int status = wait_for(pid);
    if (WIFSIGNALED(status)) {
        throw Error(request.program + " was ended by signal " + std::to_string(WTERMSIG(status)));
    }
    result.exit_status = WEXITSTATUS(status);
    return result;
}

} // namespace velkora::platform
