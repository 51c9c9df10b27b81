// The fake cloud service as a program: loads a scenario, prints where it listens and serves
// until standard input closes or the process is killed.
//
//   fake_service [--port N] [--quiet] [--forever] [scenario.json]
//
// demo_scenario.json beside this file is a ready example. Requests are written to standard
// output as they arrive unless --quiet; --forever ignores standard input.
//
// A scenario is a JSON object, every key optional:
//   {"account": {"email": ..., "password": ..., "token": ..., "name": ...},
//    "devices": [device records],
//    "logs": [{"created_at": ..., "logs": ..., "response": ...}, ...]   (oldest first)
//    "faults": [{"endpoint": "upload", "fault": "status", "status": 500, "body": "oops",
//                "once": true}, ...]}
// Faults: status, empty_body, html, malformed_json, hang (with "delay_ms"), close.
#include "common/error.h"
#include "fake_service.h"

#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

namespace {

using velkora::Error;
using velkora::Json;
using namespace velkora::fake;

// Port 0 lets the service pick a free port; an empty scenario means no scenario file.
struct Options
{
    int port = 0;
    bool quiet = false;
    bool forever = false;
    std::string scenario;
};

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // When --port is the last word, this test fails and the word falls through to the usage
        // error below.
        if (argument == "--port" && i + 1 < argc) {
            // std::stoi throws on text that is not a number; main reports that and exits with
            // status 1.
            options.port = std::stoi(argv[++i]);
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--forever") {
            options.forever = true;
        } else if (!argument.empty() && argument[0] != '-' && options.scenario.empty()) {
            // Only the first word without a leading dash is taken as the scenario; a second one
            // gets the usage error.
            options.scenario = argument;
        } else {
            throw Error("usage: fake_service [--port N] [--quiet] [--forever] [scenario.json]");
        }
    }
    return options;
}

Json read_scenario(const std::string& path)
{
    // With no scenario, an empty object stands in, so every lookup below takes its default.
    if (path.empty()) {
        return Json::object();
    }
    std::ifstream file(path);
    if (!file) {
        throw Error("cannot open the scenario " + path);
    }
    // The false argument turns off exceptions, so bad JSON gives a discarded value that is checked
    // below.
    Json scenario = Json::parse(file, nullptr, false);
    if (scenario.is_discarded() || !scenario.is_object()) {
        throw Error("the scenario " + path + " is not a JSON object");
    }
    return scenario;
}

Account read_account(const Json& scenario)
{
    Account account;
    // Each field passes the Account default as the fallback to text_or.
    const Json& given = velkora::member_or_null(scenario, "account");
    account.email = velkora::text_or(given, "email", account.email);
    account.password = velkora::text_or(given, "password", account.password);
    account.token = velkora::text_or(given, "token", account.token);
    account.name = velkora::text_or(given, "name", account.name);
    return account;
}

Endpoint read_endpoint(const std::string& name)
{
    // Built once. A missing "endpoint" key reaches this function as empty text and throws like any
    // unknown name.
    static const std::map<std::string, Endpoint> names{{"login", Endpoint::login},
                                                       {"settings", Endpoint::settings},
                                                       {"logs", Endpoint::logs},
                                                       {"store_log", Endpoint::store_log},
                                                       {"upload", Endpoint::upload}};
    const auto found = names.find(name);
    if (found == names.end()) {
        throw Error("unknown endpoint in the scenario: " + name);
    }
    return found->second;
}

Fault read_fault(const Json& entry)
{
    const std::string kind = velkora::text_or(entry, "fault", "status");
    // The status is read for every kind, though malformed_json, hang and close ignore it. For
    // example, {"endpoint": "upload"} alone gives Fault::status(500, "").
    const int status =
        static_cast<int>(velkora::to_whole_number(entry.value("status", Json(500))).value_or(500));
    if (kind == "status") {
        return Fault::status(status, velkora::text_or(entry, "body", ""));
    }
    if (kind == "empty_body") {
        return Fault::empty_body(status);
    }
    if (kind == "html") {
        return Fault::html(status);
    }
    if (kind == "malformed_json") {
        return Fault::malformed_json();
    }
    if (kind == "hang") {
        // A hang without delay_ms waits 60000 ms, the same as Fault::hang's default.
        const auto delay = velkora::to_whole_number(entry.value("delay_ms", Json(60'000)));
        return Fault::hang(std::chrono::milliseconds(delay.value_or(60'000)));
    }
    if (kind == "close") {
        return Fault::close();
    }
    throw Error("unknown fault in the scenario: " + kind);
}

void load_scenario(FakeService& service, const Json& scenario)
{
    // Devices are passed through unchecked, and only when the key is present.
    if (scenario.contains("devices")) {
        service.set_devices(scenario["devices"]);
    }
    std::vector<LogEntry> entries;
    for (const Json& entry : scenario.value("logs", Json::array())) {
        entries.push_back({velkora::text_or(entry, "created_at", ""),
                           velkora::text_or(entry, "logs", ""),
                           velkora::text_or(entry, "response", "")});
    }
    // Called even when the scenario has no "logs", so the activity log is then replaced by an
    // empty one.
    service.set_logs(std::move(entries));
    for (const Json& entry : scenario.value("faults", Json::array())) {
        const Endpoint endpoint = read_endpoint(velkora::text_or(entry, "endpoint", ""));
        // With "once": true the fault is queued for the next request only; otherwise it applies
        // until cleared. Entries are queued in array order.
        if (entry.value("once", false)) {
            service.fail_next(endpoint, read_fault(entry));
        } else {
            service.fail_always(endpoint, read_fault(entry));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = parse_options(argc, argv);
        const Json scenario = read_scenario(options.scenario);
        // The account comes from the scenario before construction, since the service takes it only
        // there.
        FakeService service(read_account(scenario), options.port);
        load_scenario(service, scenario);
        service.print_requests(!options.quiet);
        // std::endl flushes, so a parent reading these three lines from a pipe gets them at once.
        std::cout << "port " << service.port() << '\n'
                  << "url " << service.base_url() << '\n'
                  << "ca_file " << FakeService::ca_file() << std::endl;
        if (options.forever) {
            while (true) {
                // Never returns; with --forever the process ends only when killed.
                std::this_thread::sleep_for(std::chrono::hours(24));
            }
        }
        // Reads and discards input until end of file; returning then destroys the service, which
        // stops it.
        for (std::string line; std::getline(std::cin, line);) {
        }
        return 0;
    } catch (const std::exception& e) {
        // Catches Error and std::stoi's exceptions alike; either ends the program with status 1.
        std::cerr << "fake_service: " << e.what() << std::endl;
        return 1;
    }
}
