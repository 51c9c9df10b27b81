# Cross build for 64-bit Windows with mingw-w64 (the posix thread model, for std::thread and
# std::jthread), run under wine when CTest starts a test program. When scripts/build-qt-mingw.sh
# has built Qt for mingw, Qt's own toolchain file is loaded on top, so that find_package(Qt6)
# finds that Qt and takes moc, rcc and uic from the host Qt.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

# Look for libraries and headers in the mingw tree only; build tools come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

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

# Qt for mingw, where scripts/build-qt-mingw.sh installed it (VELKORA_QT_MINGW_CACHE or
# ~/.cache/velkora, one folder per Qt version; the newest wins). VELKORA_QT_MINGW_PREFIX names
# one by hand. Qt's toolchain file comes back here for the compilers; the guard stops the loop.
if(NOT velkora_mingw_loading_qt)
  if(NOT VELKORA_QT_MINGW_PREFIX)
    if(DEFINED ENV{VELKORA_QT_MINGW_CACHE})
      set(qt_cache "$ENV{VELKORA_QT_MINGW_CACHE}")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
      set(qt_cache "$ENV{XDG_CACHE_HOME}/velkora")
    else()
      set(qt_cache "$ENV{HOME}/.cache/velkora")
    endif()
    file(GLOB qt_markers "${qt_cache}/qt-*-mingw/.complete")
    if(qt_markers)
      list(SORT qt_markers COMPARE NATURAL ORDER DESCENDING)
      list(GET qt_markers 0 qt_marker)
      get_filename_component(qt_prefix "${qt_marker}" DIRECTORY)
      set(VELKORA_QT_MINGW_PREFIX "${qt_prefix}" CACHE PATH "Qt built for mingw")
    endif()
  endif()
  if(VELKORA_QT_MINGW_PREFIX AND EXISTS "${VELKORA_QT_MINGW_PREFIX}/lib/cmake/Qt6/qt.toolchain.cmake")
    list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELKORA_QT_MINGW_PREFIX)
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
