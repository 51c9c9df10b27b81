// Prints the data folder the running program chooses, in UTF-8. The tests copy it into folders
// of their own making, since the choice depends on the folder the executable lies in.
#include "platform/data_folder.h"

#include <cstdio>
#include <string>

int main()
{
    const std::u8string folder = velkora::platform::data_folder().u8string();
    std::printf("%s\n", std::string(folder.begin(), folder.end()).c_str());
    return 0;
}
