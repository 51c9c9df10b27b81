# Cross builds: the header-only libraries (JSON, CLI11, Asio) come from the host. The host's
# include folder itself must not be searched, as it would bring glibc's headers in; a staging
# folder in the build tree holds links to just those libraries instead.
find_path(VELKORA_HOST_INCLUDE_DIR nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH
          PATHS /usr/include /usr/local/include)
if(NOT VELKORA_HOST_INCLUDE_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found on the host (apt-get install nlohmann-json3-dev)")
endif()

set(staging ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${staging})
foreach(entry nlohmann CLI asio asio.hpp)
  if(NOT EXISTS ${VELKORA_HOST_INCLUDE_DIR}/${entry})
    message(FATAL_ERROR "${entry} not found in ${VELKORA_HOST_INCLUDE_DIR}")
  endif()
  file(CREATE_LINK ${VELKORA_HOST_INCLUDE_DIR}/${entry} ${staging}/${entry} SYMBOLIC)
endforeach()

target_include_directories(velkora_build SYSTEM INTERFACE ${staging})

# The targets the host's package files would have made: the headers come through velkora_build.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${staging})
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${staging})
