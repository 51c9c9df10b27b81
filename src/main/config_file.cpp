/*
 * Reads and writes single keys of a JSON settings file, context.config_file(), inside the
 * program's data folder. Every read goes through read_value, which turns any failure into nothing,
 * so callers fall back to defaults. Every write goes through store: read the current object, set
 * one key, then replace the whole file atomically with platform line endings. Content that is not
 * JSON is set aside as a ".unreadable" copy and dropped. The token is stored protected and
 * unprotected when read.
 */
#include "main/config_file.h"

#include "common/diagnostics.h"
#include "common/error.h"
#include "platform/atomic_file.h"
#include "platform/data_folder.h"
#include "platform/text_encoding.h"
#include "platform/token_protection.h"
#include "sync_attendance/sync_attendance.h"

#include <fstream>
#include <sstream>

namespace velkora::config {
namespace {

// The file's bytes, or empty when it is missing or empty; throws Error when it can't be read.
std::optional<std::string> read_bytes(const std::filesystem::path& path)
{
    std::error_code error;
    // A missing or zero-length file counts as nothing; the error_code overloads keep these checks
    // from throwing.
    if (!std::filesystem::exists(path, error) || std::filesystem::file_size(path, error) == 0) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
        throw Error("cannot read " + path.string());
    }
    return bytes.str();
}

// One value from the file; missing, unreadable or malformed content gives nothing.
std::optional<Json> read_value(const RunContext& context, std::string_view key)
{
    try {
        const auto bytes = read_bytes(context.config_file());
        if (!bytes) {
            return std::nullopt;
        }
        const auto text = platform::default_encoding_to_utf8(*bytes);
        if (!text) {
            return std::nullopt;
        }
        const Json content = read_json(*text);
        const Json& value = member_or_null(content, key);
        // A key present with a null value is returned as a JSON null, unlike a missing key;
        // callers check the type they want.
        if (!content.is_object() || !content.contains(key)) {
            return std::nullopt;
        }
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Keeps a copy of content that could not be parsed before the file is rewritten without it.
void keep_unreadable_copy(const std::filesystem::path& path, std::string_view bytes)
{
    try {
        auto copy = path;
        copy += ".unreadable";
        // With a settings file named config.json the copy is config.json.unreadable, replaced by
        // each later failed parse, so only the latest unreadable content is kept.
        platform::replace_file_atomically(copy, bytes);
    } catch (const Error&) {
        // The copy is a courtesy; the write itself goes on.
    }
}

// Steps 1 and 2 of read-modify-write: the current object, or an empty one when the file is
// missing, empty, unreadable or not JSON. Undecodable bytes and non-objects are failures.
Json current_object(const std::filesystem::path& path)
{
    std::optional<std::string> bytes;
    try {
        bytes = read_bytes(path);
    } catch (const Error&) {
        return Json::object();
    }
    if (!bytes) {
        return Json::object();
    }
    const auto text = platform::default_encoding_to_utf8(*bytes);
    if (!text) {
        // Undecodable text and non-objects throw instead, so store leaves such a file untouched
        // and the public callers only log the error.
        throw Error(path.string() + " holds text that is not in the expected encoding");
    }
    Json content;
    try {
        content = read_json(*text);
    } catch (const JsonTextError&) {
        // A syntax error, a number beyond a double's range or nesting too deep: unreadable alike.
        keep_unreadable_copy(path, *bytes);
        return Json::object();
    }
    if (!content.is_object()) {
        throw Error(path.string() + " does not hold a JSON object");
    }
    return content;
}

std::string written_form(const Json& content)
{
    const std::string lf_text = content.dump(4, ' ', true);
    const std::string_view ending = platform::text_line_ending();
    if (ending == "\n") {
        return lf_text;
    }
    std::string text;
    // One eighth extra room for line endings longer than one character, such as "\r\n".
    text.reserve(lf_text.size() + lf_text.size() / 8);
    for (const char c : lf_text) {
        if (c == '\n') {
            text += ending;
        } else {
            text += c;
        }
    }
    return text;
}

void store(const RunContext& context, const std::string& key, const Json& value)
{
    const auto path = context.config_file();
    Json content = current_object(path);
    // Every other key of the existing object is kept; only this one is replaced or added.
    content[key] = value;
    // The folder is created first so the very first save succeeds.
    platform::create_private_folder(path.parent_path());
    platform::replace_file_atomically(path, written_form(content));
}

} // namespace

std::string read_token(const RunContext& context)
{
    const auto value = read_value(context, "auth_token");
    if (!value || !value->is_string()) {
        return {};
    }
    const auto& stored = value->get_ref<const std::string&>();
    // A stored value that cannot be unprotected, such as a token written in plain text, is
    // returned as it stands.
    return platform::unprotect_token(stored).value_or(stored);
}

std::string load_theme_preference(const RunContext& context)
{
    const auto value = read_value(context, "theme");
    if (!value || !value->is_string()) {
        // A missing or non-string theme gives "Light".
        return "Light";
    }
    return value->get<std::string>();
}

bool read_flag(const RunContext& context, const std::string& key)
{
    const auto value = read_value(context, key);
    return value && value->is_boolean() && value->get<bool>();
}

void save_token_to_config(const RunContext& context, const std::string& token)
{
    try {
        // Failures are logged, never thrown, so a failed save does not stop the caller.
        store(context, "auth_token", platform::protect_token(token));
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Error saving token: ") + e.what());
    }
}

void save_theme_preference(const RunContext& context, const std::string& mode)
{
    update_config_file(context, "theme", mode);
}

void update_config_file(const RunContext& context, const std::string& key, const Json& value)
{
    try {
        store(context, key, value);
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Error updating config: ") + e.what());
    }
}

int read_sync_parallelism(const RunContext& context)
{
    const auto value = read_value(context, "sync_parallelism");
    // A boolean gives the default just as a missing value does; any other value must convert to a
    // whole number, which is then clamped.
    if (!value || value->is_boolean()) {
        return default_sync_parallelism;
    }
    const auto wanted = to_whole_number(*value);
    return wanted ? clamp_sync_parallelism(*wanted) : default_sync_parallelism;
}

bool read_find_moved_terminals(const RunContext& context)
{
    const auto value = read_value(context, find_moved_terminals_key);
    // Only a stored true turns the search on; any other value or type means off.
    return value && value->is_boolean() && value->get<bool>();
}

void save_find_moved_terminals(const RunContext& context, bool on)
{
    update_config_file(context, find_moved_terminals_key, Json(on));
}

ServiceLocation read_service_location(const RunContext& context)
{
    ServiceLocation location = context.service;
    // service_url only replaces the base URL when it is a string.
    if (const auto url = read_value(context, "service_url"); url && url->is_string()) {
        location.base_url = url->get<std::string>();
    }
    const auto ca = read_value(context, "ca_file");
    if (ca && ca->is_string() && !ca->get_ref<const std::string&>().empty()) {
        const std::filesystem::path ca_path(ca->get<std::string>());
        // A relative path is resolved against the settings file's folder: "certs/ca.pem" becomes
        // "<folder>/certs/ca.pem". An empty string keeps the context's ca_file.
        location.ca_file = ca_path.is_absolute()
                               ? ca_path.string()
                               : (context.config_file().parent_path() / ca_path).string();
    }
    return location;
}

} // namespace velkora::config
