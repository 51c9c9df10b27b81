// Another process that holds a terminal's lock, as a second sync of it would: it takes the
// lock file named by its argument, says "held" on standard output, and keeps the lock until
// its standard input closes (or it is killed).
#include "platform/file_lock.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: hold_terminal_lock LOCK_FILE\n", stderr);
        return 2;
    }
    const auto lock = velkora::platform::lock_file(argv[1], std::chrono::seconds(60));
    if (!lock) {
        return 1;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
