# How every target of the project is compiled: one INTERFACE target that all link.
add_library(velkora_build INTERFACE)
target_compile_features(velkora_build INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)

option(VELKORA_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

if(MSVC)
  target_compile_options(velkora_build INTERFACE /W4 /utf-8 /permissive-)
  if(VELKORA_WARNINGS_AS_ERRORS)
    target_compile_options(velkora_build INTERFACE /WX)
  endif()
else()
  target_compile_options(velkora_build INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                 -Wnon-virtual-dtor -Wcast-align)
  if(VELKORA_WARNINGS_AS_ERRORS)
    target_compile_options(velkora_build INTERFACE -Werror)
  endif()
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
