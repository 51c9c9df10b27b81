/*
 * Builds and drives HeadlessScene, a per-test folder with a copied executable, a fake service and
 * a simulated terminal, along with helpers the end-to-end tests share. The constructor copies the
 * program in, write_config fills config.json through the program's own configuration operations,
 * and run starts the copy and times it. line_matches offers a small '*' wildcard for lines whose
 * details vary.
 */
#include "headless_scene.h"

#include "main/config_file.h"

#include <cstdlib>
#include <sstream>

namespace velkora::e2e {

namespace fs = std::filesystem;

// setenv changes this process's environment, which every child started afterwards inherits.
void use_private_key_folder(const fs::path& folder)
{
    fs::create_directories(folder);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
}

Json terminal_record(long long id, int port)
{
    return Json{
        {"id", id}, {"device_name", "Front Door"}, {"ip_address", "127.0.0.1"}, {"port", port}};
}

HeadlessScene::HeadlessScene(simulator::SimulatorOptions terminal_options)
    : terminal(terminal_options)
{
    fs::copy_file(VELKORA_EXECUTABLE, executable());
}

void HeadlessScene::write_config()
{
    // A single context serves all three writes, so they land in the same config.json.
    const RunContext scene = context();
    config::update_config_file(scene, "service_url", service.base_url());
    config::update_config_file(scene, "ca_file", fake::FakeService::ca_file());
    config::save_token_to_config(scene, service.token());
}

fs::path HeadlessScene::executable() const
{
    return folder.path() / "velkora";
}

RunContext HeadlessScene::context() const
{
    return RunContext{.data_folder = folder.path()};
}

TimedRun HeadlessScene::run_device(long long device_id) const
{
    return run({"--device-id", std::to_string(device_id)});
}

TimedRun HeadlessScene::run(std::vector<std::string> arguments) const
{
    // Timing uses the steady clock, so the elapsed time includes the child's startup and is
    // unaffected by wall-clock changes.
    const auto started = std::chrono::steady_clock::now();
    TimedRun run;
    run.result = platform::run_process(platform::ProcessRequest{
        executable().string(), std::move(arguments), platform::ChildOutput::capture, {}});
    run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    return run;
}

std::vector<std::string> output_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool line_matches(const std::string& line, const std::string& pattern)
{
    // Each '*' stands for any run of characters; the pieces between must appear in order.
    std::string_view rest = line;
    std::string_view remaining = pattern;
    // Only the first piece must start the line; after a '*', a piece may appear anywhere further
    // on.
    bool anchored = true;
    for (;;) {
        const auto star = remaining.find('*');
        const std::string_view piece = remaining.substr(0, star);
        if (star == std::string_view::npos) {
            // Example: for "a*c" against "abc", "a" starts the line, rest becomes "bc", and the
            // final piece "c" must end it, so "abx" fails.
            return anchored ? rest == piece : rest.size() >= piece.size() && rest.ends_with(piece);
        }
        const auto at =
            anchored ? (rest.starts_with(piece) ? 0 : std::string_view::npos) : rest.find(piece);
        if (at == std::string_view::npos) {
            return false;
        }
        // Consumes the line through the matched piece, so later pieces are searched for only after
        // it.
        rest.remove_prefix(at + piece.size());
        remaining.remove_prefix(star + 1);
        anchored = false;
    }
}

} // namespace velkora::e2e
