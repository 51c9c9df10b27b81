/*
 * Loads capture files from VELKORA_CAPTURES_DIR: read_capture turns each tagged line into a
 * CapturedBytes entry and decodes its hex through from_hex, and capture_files lists the .txt files
 * to feed it.
 */
#include "capture_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace velkora::terminal::test {

std::vector<std::uint8_t> from_hex(const std::string& hex)
{
    std::string digits;
    std::copy_if(hex.begin(), hex.end(), std::back_inserter(digits),
                 [](char c) { return c != ' '; });
    // Pairs must be whole once spaces are dropped, so "0a 0" leaves three digits and throws.
    if (digits.size() % 2 != 0) {
        throw std::runtime_error("odd number of hex digits");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<CapturedBytes> read_capture(const std::string& file_name)
{
    const std::filesystem::path path = std::filesystem::path(VELKORA_CAPTURES_DIR) / file_name;
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read capture " + path.string());
    }
    std::vector<CapturedBytes> entries;
    std::string line;
    while (std::getline(in, line)) {
        // An empty line gets the kind '#', which the check below rejects, so line[0] is only read
        // on a non-empty line.
        const char kind = line.empty() ? '#' : line[0];
        if (line.size() < 3 || line[1] != ' ' ||
            std::string_view("CTR+").find(kind) == std::string_view::npos) {
            continue;
        }
        const auto bytes = from_hex(line.substr(2));
        // A '+' line extends the previous entry, so "C 0a0b" then "+ 0c" gives one C entry of 0a
        // 0b 0c. Before any entry, a '+' line's bytes are decoded and then dropped.
        if (line[0] == '+' && !entries.empty()) {
            entries.back().bytes.insert(entries.back().bytes.end(), bytes.begin(), bytes.end());
        } else if (line[0] == 'C' || line[0] == 'T' || line[0] == 'R') {
            entries.push_back(CapturedBytes{line[0], bytes});
        }
    }
    return entries;
}

std::vector<std::string> capture_files()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(VELKORA_CAPTURES_DIR)) {
        if (entry.path().extension() == ".txt") {
            names.push_back(entry.path().filename().string());
        }
    }
    // Sorted because the order of directory iteration is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace velkora::terminal::test
