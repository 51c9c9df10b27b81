# How every target of the project is compiled: one INTERFACE target that all link.
add_library(velkora_build INTERFACE)
target_compile_features(velkora_build INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
# The window is a loadable module that links the same static libraries as the program.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

option(VELKORA_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

if(MSVC)
  target_compile_options(velkora_build INTERFACE /W4 /utf-8 /permissive-)
  if(VELKORA_WARNINGS_AS_ERRORS)
    target_compile_options(velkora_build INTERFACE /WX)
  endif()
else()
  # Position-independent code (above) would otherwise keep the compiler from inlining our own
  # functions, in case another library replaced them at load time; nothing here does that.
  target_compile_options(velkora_build INTERFACE -fno-semantic-interposition)
  target_compile_options(velkora_build INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                 -Wnon-virtual-dtor -Wcast-align -Wold-style-cast
                                                 -Woverloaded-virtual -Wcast-qual)
  if(VELKORA_WARNINGS_AS_ERRORS)
    target_compile_options(velkora_build INTERFACE -Werror)
  endif()
endif()

# Windows: the same view of the system headers for every file. NOMINMAX keeps <windows.h> from
# defining min and max as macros; UNICODE picks the wide-character functions; Windows 10 is the
# oldest system the program runs on.
if(WIN32)
  target_compile_definitions(velkora_build INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
                                                     _WIN32_WINNT=0x0A00)
endif()

if(VELKORA_SANITIZE STREQUAL "address")
  target_compile_options(velkora_build INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
  target_link_options(velkora_build INTERFACE -fsanitize=address,undefined)
elseif(VELKORA_SANITIZE STREQUAL "thread")
  target_compile_options(velkora_build INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(velkora_build INTERFACE -fsanitize=thread)
elseif(NOT VELKORA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VELKORA_SANITIZE must be '', 'address' or 'thread'")
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

find_package(Threads REQUIRED)
if(CMAKE_CROSSCOMPILING)
  include(velkora_host_headers)
else()
  find_package(nlohmann_json 3.11 REQUIRED)
endif()

# Standalone Asio, for the targets that use sockets: the terminal client and the simulator.
add_library(velkora_asio INTERFACE)
target_compile_definitions(velkora_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(velkora_asio INTERFACE velkora_build Threads::Threads)
if(WIN32)
  target_link_libraries(velkora_asio INTERFACE ws2_32 mswsock)
endif()
# Asio's fences trip GCC's -Wtsan, which the thread-sanitizer build makes an error; TSan itself
# handles them.
if(VELKORA_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(velkora_asio INTERFACE -Wno-tsan)
endif()
