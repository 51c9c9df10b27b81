/*
 * Runs a child program with its standard input fed from a string or from NUL, and its output and
 * errors inherited, discarded or captured, then waits for it and returns the captured text with
 * the exit code. plan_streams builds every handle first, start_child launches the child with its
 * ends and then closes our copies of them, and run_process feeds and drains the pipes on threads
 * before waiting. The order matters: a read ends only once every copy of the child's write end is
 * closed, and the wait comes after all pipes are drained.
 */
#include "platform/common/windows_command_line.h"
#include "platform/process_runner.h"
#include "platform/text_encoding.h"

#include <windows.h>
#include <algorithm>
#include <string_view>
#include <thread>
#include <utility>

namespace velkora::platform {
namespace {

// Falls back to the bare number when FormatMessageA finds no text (it then returns 0); otherwise
// strips the trailing line break and spaces the system message ends with.
std::string system_text(DWORD code)
{
    std::string text = "Windows error " + std::to_string(code);
    char buffer[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, buffer, sizeof buffer, nullptr);
    std::string_view message(buffer, length);
    while (!message.empty() &&
           (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
        message.remove_suffix(1);
    }
    if (!message.empty()) {
        text += " (" + std::string(message) + ")";
    }
    return text;
}

// Owns one HANDLE; null and INVALID_HANDLE_VALUE both count as empty, so it can hold results of
// both CreatePipe and CreateFileW. A moved-from Handle is left null, and close may be called
// twice.
class Handle
{
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Handle() { close(); }

    [[nodiscard]] HANDLE get() const { return handle_; }
    void close()
    {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

SECURITY_ATTRIBUTES inheritable()
{
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

struct PipeEnds
{
    Handle ours;
    Handle childs; // inheritable
};

// `child_reads` picks which end goes to the child: true gives it the read end, for its standard
// input; false gives it the write end, for its output.
PipeEnds make_pipe(bool child_reads)
{
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &attributes, 0)) {
        throw Error("cannot create a pipe: " + system_text(GetLastError()));
    }
    PipeEnds ends = child_reads ? PipeEnds{Handle(write_end), Handle(read_end)}
                                : PipeEnds{Handle(read_end), Handle(write_end)};
    // Only the child's end may be inherited, or the child would hold our end open too.
    SetHandleInformation(ends.ours.get(), HANDLE_FLAG_INHERIT, 0);
    return ends;
}

// Inheritable, so the child can use it as a standard handle: reads give end of file at once and
// writes are dropped.
Handle open_null_device(bool for_writing)
{
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE handle =
        CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw Error("cannot open the null device: " + system_text(GetLastError()));
    }
    return Handle(handle);
}

// An inheritable copy of one of this process's standard handles; empty when it has none
// (a program without a console), and the child then has none either.
Handle inheritable_copy(DWORD which)
{
    HANDLE source = GetStdHandle(which);
    if (source == nullptr || source == INVALID_HANDLE_VALUE) {
        return {};
    }
    HANDLE copy = nullptr;
    // The copy is made inheritable; the original handle's own flag is left untouched.
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return {};
    }
    return Handle(copy);
}

struct ChildStreams
{
    Handle input, output, errors;                   // ours
    Handle child_input, child_output, child_errors; // the child's, closed once it runs
};

// Streams without a pipe leave our side empty, which run_process reads as no thread being needed.
ChildStreams plan_streams(const ProcessRequest& request)
{
    ChildStreams streams;
    if (request.input) {
        PipeEnds pipe = make_pipe(true);
        streams.input = std::move(pipe.ours);
        streams.child_input = std::move(pipe.childs);
    } else {
        streams.child_input = open_null_device(false);
    }
    switch (request.output) {
    case ChildOutput::inherit:
        streams.child_output = inheritable_copy(STD_OUTPUT_HANDLE);
        streams.child_errors = inheritable_copy(STD_ERROR_HANDLE);
        break;
    case ChildOutput::discard:
        streams.child_output = open_null_device(true);
        streams.child_errors = open_null_device(true);
        break;
    case ChildOutput::capture: {
        PipeEnds out = make_pipe(false);
        PipeEnds err = make_pipe(false);
        streams.output = std::move(out.ours);
        streams.child_output = std::move(out.childs);
        streams.errors = std::move(err.ours);
        streams.child_errors = std::move(err.childs);
        break;
    }
    }
    return streams;
}

// Returns the process handle. The child's window stays hidden whatever kind of program it is.
Handle start_child(const ProcessRequest& request, ChildStreams& streams)
{
    const std::string command_text = windows_command_line(request.program, request.arguments);
    // A command line that is not valid UTF-8 is reported before any process exists.
    std::optional<std::wstring> command_line = utf8_to_utf16(command_text);
    if (!command_line) {
        throw ProcessStartError("the command line is not valid UTF-8: " + command_text);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = streams.child_input.get();
    startup.hStdOutput = streams.child_output.get();
    startup.hStdError = streams.child_errors.get();
    PROCESS_INFORMATION process{};
    // No application name: Windows then looks for a bare program name in this program's
    // own folder first, before the system folders and PATH.
    if (!CreateProcessW(nullptr, command_line->data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
        throw ProcessStartError("cannot start " + request.program + ": " +
                                system_text(GetLastError()));
    }
    // Only the process handle is kept; the thread handle is not needed.
    CloseHandle(process.hThread);
    // Our copies of the child's ends must go, or the outputs would never reach their end.
    streams.child_input.close();
    streams.child_output.close();
    streams.child_errors.close();
    // The caller owns the process handle from here and waits on it.
    return Handle(process.hProcess);
}

void read_all(Handle& from, std::string& sink)
{
    char buffer[4096];
    DWORD count = 0;
    // Stops when ReadFile fails, as it does once the child and every other holder have closed the
    // write end, or when it reads nothing.
    while (ReadFile(from.get(), buffer, sizeof buffer, &count, nullptr) && count > 0) {
        sink.append(buffer, count);
    }
    from.close();
}

void write_all(Handle& to, std::string_view text)
{
    while (!text.empty()) {
        DWORD count = 0;
        // At most 64 KiB (65536 bytes) per call; a partial write moves the view on by the count
        // actually written.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 16));
        if (!WriteFile(to.get(), text.data(), chunk, &count, nullptr)) {
            break; // the child stopped reading, which is its own business
        }
        text.remove_prefix(count);
    }
    // Closing our end is what lets the child see the end of its input.
    to.close();
}

} // namespace

ProcessResult run_process(const ProcessRequest& request)
{
    ChildStreams streams = plan_streams(request);
    Handle process = start_child(request, streams);

    ProcessResult result;
    {
        // Anonymous pipes block; one thread per stream keeps a full pipe from stalling another.
        std::jthread writer;
        std::jthread output_reader;
        std::jthread error_reader;
        // The threads capture by reference; the end of this block joins all three jthreads, so
        // none outlives `streams`, `request` or `result`.
        if (streams.input.get() != nullptr) {
            writer = std::jthread([&] { write_all(streams.input, *request.input); });
        }
        // Capture always creates both pipes, so both readers start together.
        if (streams.output.get() != nullptr) {
            output_reader = std::jthread([&] { read_all(streams.output, result.standard_output); });
            error_reader = std::jthread([&] { read_all(streams.errors, result.error_output); });
        }
    }
    // Reached only after every pipe is drained and closed; the wait has no time limit.
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
        throw Error("cannot wait for " + request.program + ": " + system_text(GetLastError()));
    }
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code)) {
        throw Error("cannot read the exit status of " + request.program + ": " +
                    system_text(GetLastError()));
    }
    // The DWORD is widened without sign, so an exit code of 0xC0000005 becomes 3221225477, not a
    // negative number.
    result.exit_status = static_cast<long long>(exit_code);
    return result;
}

} // namespace velkora::platform
