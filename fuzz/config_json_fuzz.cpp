// The config.json reader and its read-modify-write: the input is the whole file. Whatever the
// file holds, reading gives a value or the default and nothing throws; a write keeps every key
// it does not touch or leaves a file that reads back the written value.
#include "common/diagnostics.h"
#include "fuzz_input.h"
#include "main/config_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace velkora;

namespace {

fs::path scratch_folder;

void write_file(const fs::path& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    scratch_folder =
        fs::temp_directory_path() / ("velkora-fuzz-config-" + std::to_string(::getpid()));
    fs::create_directories(scratch_folder / "user-config");
    // The token key lives under the user's configuration folder; keep it inside the scratch one.
    ::setenv("XDG_CONFIG_HOME", (scratch_folder / "user-config").c_str(), 1);
    static DiagnosticCapture quiet([](std::string_view) {});
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(scratch_folder, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RunContext context{.data_folder = scratch_folder};
    context.service = ServiceLocation{};
    context.service.base_url = "https://localhost";
    const fs::path path = context.config_file();
    write_file(path, data, size);
    (void)config::read_token(context);
    (void)config::load_theme_preference(context);
    (void)config::read_service_location(context);

    config::save_theme_preference(context, "Dark");
    const std::string theme = config::load_theme_preference(context);
    std::error_code ignored;
    if (fs::file_size(path, ignored) != size) {
        velkora::fuzz::require(theme == "Dark"); // the file was rewritten, so it must read back
    }
    return 0;
}
