/*
 * Sends every output line through one mutex shared by the standard output, standard error and log
 * paths, so the streams, the log sink and the capture all see lines in one order. Each line first
 * goes to the log sink, tagged with the calling thread's terminal and with its secret masked, then
 * to the test capture when one is installed or else to the stream. The terminal and secret are
 * thread_local and put back by TerminalLogContext's destructor, so nested guards on one thread
 * unwind in reverse order.
 */
#include "common/diagnostics.h"

#include "common/utf8.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace velkora {
namespace {

// Function-local statics are built on first use, so a line written during static initialisation
// still finds them.
std::mutex& output_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(std::string_view)>& capture_sink()
{
    static std::function<void(std::string_view)> sink;
    return sink;
}

LogSink& log_sink()
{
    static LogSink sink;
    return sink;
}

// Per thread, so one thread's terminal and secret never mark another thread's lines.
thread_local std::string current_terminal;
thread_local std::string current_secret;

void log_locked(std::string_view text)
{
    if (!log_sink()) {
        return;
    }
    // Only the log sink gets the masked text; the capture and the streams receive `text` as given.
    const std::string clean = without_secret(text, current_secret);
    // An empty terminal is logged as "-".
    log_sink()(current_terminal.empty() ? std::string_view("-") : current_terminal, clean);
}

void write_locked(std::FILE* stream, std::string_view text)
{
    // One buffer with its newline means one fwrite, and flushing under the lock keeps each line
    // whole.
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

} // namespace

void diagnostic_line(std::string_view text)
{
    const std::lock_guard lock(output_mutex());
    log_locked(text);
    // While a capture is installed it replaces standard output entirely; error_line never goes to
    // it.
    if (capture_sink()) {
        capture_sink()(text);
        return;
    }
    write_locked(stdout, text);
}

void error_line(std::string_view text)
{
    const std::lock_guard lock(output_mutex());
    log_locked(text);
    write_locked(stderr, text);
}

void log_only_line(std::string_view text)
{
    const std::lock_guard lock(output_mutex());
    log_locked(text);
}

DiagnosticCapture::DiagnosticCapture(std::function<void(std::string_view)> sink)
{
    const std::lock_guard lock(output_mutex());
    capture_sink() = std::move(sink);
}

DiagnosticCapture::~DiagnosticCapture()
{
    const std::lock_guard lock(output_mutex());
    capture_sink() = nullptr;
}

void attach_log_sink(LogSink sink)
{
    const std::lock_guard lock(output_mutex());
    log_sink() = std::move(sink);
}

std::string_view current_log_secret()
{
    return current_secret;
}

// Each guard keeps what was current and its destructor restores it, so guards on one thread must
// end in reverse order of creation.
TerminalLogContext::TerminalLogContext(std::string terminal, std::string secret)
    : previous_terminal_(std::exchange(current_terminal, std::move(terminal))),
      previous_secret_(std::exchange(current_secret, std::move(secret)))
{
}

TerminalLogContext::~TerminalLogContext()
{
    current_terminal = std::move(previous_terminal_);
    current_secret = std::move(previous_secret_);
}

std::string on_one_line(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    // Invalid bytes are replaced first, so the checks below meet only whole sequences; ESC (0x1B)
    // becomes "\x1B", from hex[0x1B >> 4] = '1' and hex[0x0B] = 'B'.
    const std::string valid = valid_utf8(text);
    std::string line;
    line.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size(); ++at) {
        const auto byte = static_cast<unsigned char>(valid[at]);
        if (byte == '\n') {
            line += "\\n";
        } else if (byte == '\r') {
            line += "\\r";
        } else if (byte == '\t') {
            line += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            line += "\\x";
            line += hex[byte >> 4];
            line += hex[byte & 0x0F];
        } else if (byte == 0xC2 && at + 1 < valid.size() &&
                   static_cast<unsigned char>(valid[at + 1]) <= 0x9F) {
            // U+0080 to U+009F: the second byte of a valid sequence after 0xC2 is 0x80 or more.
            const auto code = static_cast<unsigned char>(valid[++at]);
            line += "\\u00";
            line += hex[code >> 4];
            line += hex[code & 0x0F];
        } else {
            line += valid[at];
        }
    }
    return line;
}

std::string without_secret(std::string_view text, std::string_view secret)
{
    std::string clean(text);
    if (secret.empty()) {
        return clean;
    }
    constexpr std::string_view mask = "[hidden]";
    // The search resumes after the inserted mask: secret "abc" in "xabcabc" gives "x[hidden]abc",
    // then a find from 9 gives "x[hidden][hidden]".
    for (auto at = clean.find(secret); at != std::string::npos;
         at = clean.find(secret, at + mask.size())) {
        clean.replace(at, secret.size(), mask);
    }
    return clean;
}

} // namespace velkora
