#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

namespace velkora::testing_support {

CapturedLines::CapturedLines()
    : capture_([this](std::string_view line) {
          const std::lock_guard lock(mutex_);
          lines_.emplace_back(line);
      })
{
}

std::vector<std::string> CapturedLines::lines() const
{
    const std::lock_guard lock(mutex_);
    return lines_;
}

bool CapturedLines::contains(const std::string& line) const
{
    const std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

TemporaryFolder::TemporaryFolder(const std::string& name)
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            (name + "-" + std::to_string(random()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace velkora::testing_support
