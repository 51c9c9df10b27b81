// One headless run's world: a folder with a copy of the real executable and its config.json
// (written by the configuration operations), a fake service and a simulated terminal of its
// own. Scenes are set up one at a time (the configuration path is process-wide) and may then
// run at the same time on different threads.
#pragma once

#include "fake_service.h"
#include "platform/process_runner.h"
#include "run_context/run_context.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velkora::e2e {

/// Points the token key of this process and of every child at a folder of its own. Call once
/// per test process before writing any config.json.
void use_private_key_folder(const std::filesystem::path& folder);

/// A device record for a terminal on 127.0.0.1.
[[nodiscard]] Json terminal_record(long long id, int port);

/// A run of the executable and how long it took.
struct TimedRun
{
    platform::ProcessResult result;
    std::chrono::milliseconds elapsed{};
};

class HeadlessScene
{
public:
    explicit HeadlessScene(simulator::SimulatorOptions terminal_options = {});

    /// Writes config.json (service location, CA, protected token) beside the executable.
    void write_config();
    /// The executable's path, in the scene's folder.
    [[nodiscard]] std::filesystem::path executable() const;
    /// The context of the executable's runs: the scene's folder is its data folder.
    [[nodiscard]] RunContext context() const;
    /// Runs `velkora --device-id <id>` and captures its output.
    [[nodiscard]] TimedRun run_device(long long device_id) const;
    /// Runs the executable with `arguments` and captures its output.
    [[nodiscard]] TimedRun run(std::vector<std::string> arguments) const;

    testing_support::TemporaryFolder folder{"velkora-e2e"};
    fake::FakeService service;
    simulator::TerminalSimulator terminal;
};

/// Lines of a captured output, without their line breaks.
[[nodiscard]] std::vector<std::string> output_lines(const std::string& text);

/// Whether `line` matches `pattern`, in which each '*' stands for any run of characters.
[[nodiscard]] bool line_matches(const std::string& line, const std::string& pattern);

} // namespace velkora::e2e
