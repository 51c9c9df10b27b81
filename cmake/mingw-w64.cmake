# Cross build for 64-bit Windows with mingw-w64, run under wine when CTest starts a test
# program. When scripts/build-qt-mingw.sh has built Qt for mingw, Qt's own toolchain file is
# loaded on top, so that find_package(Qt6) finds that Qt and takes moc, rcc and uic from the
# host Qt.
# The compilers and search paths, the same ones Qt for mingw is built with.
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-target.cmake")

# Static: otherwise every program needs libstdc++-6.dll, libgcc_s_seh-1.dll and
# libwinpthread-1.dll beside it, and wine ends it with status 53 without a word. (The Qt DLLs
# need them all the same: scripts/stage-windows.sh puts them beside the program.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under wine, in a prefix of their own inside the build folder, with the fonts
# of tests/windows/wine-fonts.conf.
find_program(WINE_PROGRAM wine REQUIRED)
set(velkora_wine_fonts "FONTCONFIG_FILE=${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-fonts.conf")
set(CMAKE_CROSSCOMPILING_EMULATOR
    env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" WINEDEBUG=-all ${velkora_wine_fonts}
    ${WINE_PROGRAM})

# Qt for mingw, where scripts/build-qt-mingw.sh installed it: the folder that the script names
# for this checkout (`--prefix`: the Qt version and a hash of everything that shapes that Qt),
# and only once it is complete. It is looked for again at every configure, so a changed recipe
# never leaves the Qt of the old one in use. VELKORA_QT_MINGW_PREFIX set by hand names one and
# is kept. Qt's toolchain file comes back here for the compilers; the guard stops the loop.
if(NOT velkora_mingw_loading_qt)
  if(NOT DEFINED VELKORA_QT_MINGW_PREFIX OR
     (DEFINED VELKORA_QT_MINGW_FOUND AND VELKORA_QT_MINGW_PREFIX STREQUAL VELKORA_QT_MINGW_FOUND))
    execute_process(
      COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/build-qt-mingw.sh" --prefix
      OUTPUT_VARIABLE qt_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE qt_prefix_status)
    if(NOT qt_prefix_status EQUAL 0 OR NOT EXISTS "${qt_prefix}/.complete")
      set(qt_prefix "")
    endif()
    if(DEFINED VELKORA_QT_MINGW_FOUND AND NOT qt_prefix STREQUAL VELKORA_QT_MINGW_FOUND)
      # Another Qt than at the last configure: forget where the old one's packages were, or
      # find_package would take them from there again.
      get_property(cached_names DIRECTORY PROPERTY CACHE_VARIABLES)
      foreach(name IN LISTS cached_names)
        if(name MATCHES "^Qt6.*_DIR$")
          unset(${name} CACHE)
        endif()
      endforeach()
    endif()
    set(VELKORA_QT_MINGW_PREFIX "${qt_prefix}" CACHE PATH "Qt built for mingw" FORCE)
    set(VELKORA_QT_MINGW_FOUND "${qt_prefix}" CACHE INTERNAL "Qt for mingw as the script named it")
  endif()
  # The try-compile projects take the answer rather than asking the script again.
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELKORA_QT_MINGW_PREFIX)
  if(VELKORA_QT_MINGW_PREFIX AND EXISTS "${VELKORA_QT_MINGW_PREFIX}/lib/cmake/Qt6/qt.toolchain.cmake")
    set(velkora_mingw_loading_qt TRUE)
    set(QT_CHAINLOAD_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_FILE}")
    include("${VELKORA_QT_MINGW_PREFIX}/lib/cmake/Qt6/qt.toolchain.cmake")
    set(velkora_mingw_loading_qt FALSE)
    # Test programs find the Qt DLLs, and the mingw runtime the build script copied beside
    # them, through wine's search path (one folder: the emulator is a CMake list).
    set(CMAKE_CROSSCOMPILING_EMULATOR env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" WINEDEBUG=-all
        ${velkora_wine_fonts} "WINEPATH=Z:${VELKORA_QT_MINGW_PREFIX}/bin" ${WINE_PROGRAM})
  endif()
endif()
