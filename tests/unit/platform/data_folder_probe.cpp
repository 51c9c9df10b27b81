// Prints the data folder the running program chooses. The tests copy it into folders of their
// own making, since the choice depends on the folder the executable lies in.
#include "platform/data_folder.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", velkora::platform::data_folder().c_str());
    return 0;
}
