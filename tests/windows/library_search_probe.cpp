// Loads opengl32sw.dll by name, as Qt does for software OpenGL, after the program's start-up
// step when given "restricted". Exit status: 0 when no such library was found, 1 when the
// tests' decoy was loaded, 3 when some other file of that name was.
#include "platform/loadable_module.h"

#include <windows.h>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "restricted") == 0) {
        velkora::platform::restrict_library_search();
    }
    HMODULE library = LoadLibraryW(L"opengl32sw.dll");
    if (library == nullptr) {
        return 0;
    }
    return GetProcAddress(library, "velkora_decoy") != nullptr ? 1 : 3;
}
