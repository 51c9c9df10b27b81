// Diagnostic lines: one line of text on standard output, no level, no time stamp. Each line
// also goes to the log file when one is attached, there with the time and the terminal.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velkora {

/// Writes one diagnostic line to standard output and flushes it. Safe from any thread;
/// lines from different threads never interleave.
void diagnostic_line(std::string_view text);

/// Writes one line to standard error (failures that escape a background thread).
void error_line(std::string_view text);

/// Writes one line to the log sink only, never to standard output: what a run that must stay
/// silent still leaves for whoever reads the log file. Nothing happens without a sink.
void log_only_line(std::string_view text);

/// Sends diagnostic lines to `sink` instead of standard output until the returned guard
/// goes away. For tests that assert on the lines; one capture at a time.
class DiagnosticCapture
{
public:
    explicit DiagnosticCapture(std::function<void(std::string_view)> sink);
    ~DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;
};

/// Receives every diagnostic and error line with the terminal it concerns ("-" for none),
/// secrets already removed; the file log. Must not throw; called under the output lock.
using LogSink = std::function<void(std::string_view terminal, std::string_view text)>;

/// Attaches `sink` for the rest of the process (an empty one detaches it).
void attach_log_sink(LogSink sink);

/// Marks the diagnostic lines of the calling thread as concerning `terminal`, and keeps
/// `secret` (the bearer token) out of what the log sink receives, until the guard goes away.
class TerminalLogContext
{
public:
    TerminalLogContext(std::string terminal, std::string secret);
    ~TerminalLogContext();
    TerminalLogContext(const TerminalLogContext&) = delete;
    TerminalLogContext& operator=(const TerminalLogContext&) = delete;

private:
    std::string previous_terminal_;
    std::string previous_secret_;
};

/// The secret the calling thread's TerminalLogContext keeps out of the log; empty without one.
[[nodiscard]] std::string_view current_log_secret();

/// `text` on one line, as valid UTF-8 (common/utf8.h) and with every control character written
/// out: each line feed as the two characters `\n`, each carriage return as `\r`, each tab as
/// `\t`, any other C0 control or DEL as `\x1B` and a C1 control (U+0080 to U+009F) as `\u009B`.
/// A peer's text so written can neither start a forged line nor retitle or clear the terminal
/// of whoever reads it.
[[nodiscard]] std::string on_one_line(std::string_view text);

/// `text` with every occurrence of `secret` replaced by "[hidden]"; unchanged for an empty secret.
[[nodiscard]] std::string without_secret(std::string_view text, std::string_view secret);

} // namespace velkora
