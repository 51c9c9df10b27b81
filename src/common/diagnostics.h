// Diagnostic lines: one line of text on standard output, no level, no time stamp.
#pragma once

#include <functional>
#include <string_view>

namespace velkora {

/// Writes one diagnostic line to standard output and flushes it. Safe from any thread;
/// lines from different threads never interleave.
void diagnostic_line(std::string_view text);

/// Writes one line to standard error (failures that escape a background thread).
void error_line(std::string_view text);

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

} // namespace velkora
