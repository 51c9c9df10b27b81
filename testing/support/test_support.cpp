#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <random>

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

} // namespace velkora::testing_support
