// A DLL planted in the folder the program is started in is never loaded once the program's
// start-up step (the first thing main does) has run.
#include "platform/executable.h"
#include "platform/process_runner.h"
#include "test_support.h"

#include <windows.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace velkora::platform {
namespace {

namespace fs = std::filesystem;

TEST(LibrarySearch, ADllInTheWorkingFolderIsNotLoadedAfterTheStartUpStep)
{
    const testing_support::TemporaryFolder folder{"velkora-decoy"};
    fs::copy_file(executable_dir() / L"decoy" / L"opengl32sw.dll",
                  folder.path() / L"opengl32sw.dll");
    const std::u8string probe_path = (executable_dir() / LIBRARY_SEARCH_PROBE).u8string();
    const std::string probe(probe_path.begin(), probe_path.end());

    const fs::path previous = fs::current_path();
    fs::current_path(folder.path()); // the probe starts in the decoy's folder
    const auto unrestricted = run_process({probe, {}, ChildOutput::discard, {}});
    const auto restricted = run_process({probe, {"restricted"}, ChildOutput::discard, {}});
    fs::current_path(previous);

    EXPECT_EQ(unrestricted.exit_status, 1) << "without the step, the working folder's DLL loads";
    EXPECT_EQ(restricted.exit_status, 0);
}

} // namespace
} // namespace velkora::platform
