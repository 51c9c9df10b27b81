// A file descriptor owned for as long as it is open.
#pragma once

#include "platform/common/owned_handle.h"

#include <unistd.h>

namespace velkora::platform {

struct DescriptorTraits
{
    using Value = int;
    static int invalid() { return -1; }
    static bool is_open(int fd) { return fd >= 0; }
    static void close(int fd) { ::close(fd); }
};

/// Closes its descriptor when it goes away.
using Descriptor = OwnedHandle<DescriptorTraits>;

} // namespace velkora::platform
