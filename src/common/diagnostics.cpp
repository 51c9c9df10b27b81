#include "common/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace velkora {
namespace {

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

void write_locked(std::FILE* stream, std::string_view text)
{
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

} // namespace

void diagnostic_line(std::string_view text)
{
    const std::lock_guard lock(output_mutex());
    if (capture_sink()) {
        capture_sink()(text);
        return;
    }
    write_locked(stdout, text);
}

void error_line(std::string_view text)
{
    const std::lock_guard lock(output_mutex());
    write_locked(stderr, text);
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

} // namespace velkora
