# What `cmake --install` places, and the packages CPack makes of it.
#
# Linux: the program and its data files in <prefix>/lib/velkora (they stay beside each other,
# where the program looks for them), a link <prefix>/bin/velkora, the desktop entry and the
# icon. Packages: a .deb, and a .tar.gz of the same tree that runs wherever it is unpacked.
#
# Windows: one folder holding everything, packed by an NSIS installer made per user. With
# VELKORA_WINDOWS_STAGE_DIR set, that folder's content is installed as it is (a staging folder
# that already holds the program, its data files and the libraries it needs); otherwise the
# program and its data files.
if(NOT TARGET velkora)
  return()
endif()

# `cmake --install` and CPack take the program as built; they do not build the whole tree
# (tests and tools) first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(velkora_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(velkora_resources ${PROJECT_SOURCE_DIR}/resources/fav.ico ${PROJECT_SOURCE_DIR}/resources/fav.png)

set(CPACK_PACKAGE_NAME velkora)
set(CPACK_PACKAGE_VENDOR "Velkora")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Moves attendance punches from biometric terminals to the cloud attendance service")
set(CPACK_PACKAGE_CONTACT "Velkora maintainers")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(VELKORA_WINDOWS_STAGE_DIR "" CACHE PATH
      "A folder whose whole content the installer packs (empty: the program and its data files)")
  if(VELKORA_WINDOWS_STAGE_DIR)
    install(DIRECTORY "${VELKORA_WINDOWS_STAGE_DIR}/" DESTINATION .)
  else()
    install(TARGETS velkora RUNTIME DESTINATION .)
    if(TARGET velkora_window_module)
      install(TARGETS velkora_window_module LIBRARY DESTINATION . RUNTIME DESTINATION .)
    endif()
    install(FILES ${velkora_resources} DESTINATION .)
  endif()

  set(VELKORA_NSIS_TARGET amd64-unicode CACHE STRING
      "The installer's own kind: amd64-unicode, or x86-unicode for an NSIS without 64-bit stubs")
  set(CPACK_NSIS_VELKORA_TARGET ${VELKORA_NSIS_TARGET})
  set(CPACK_GENERATOR NSIS)
  # The installer script is packaging/windows/NSIS.template.in: CPack finds it by its name in
  # CMAKE_MODULE_PATH.
  list(PREPEND CMAKE_MODULE_PATH ${velkora_packaging_dir}/windows)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY Velkora)
  set(CPACK_NSIS_DISPLAY_NAME "Velkora Attendance")
  set(CPACK_NSIS_PACKAGE_NAME "Velkora Attendance")
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/fav.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/fav.ico)
  set(CPACK_PACKAGE_FILE_NAME "velkora-${PROJECT_VERSION}-setup")
else()
  install(TARGETS velkora RUNTIME DESTINATION lib/velkora)
  if(TARGET velkora_window_module)
    install(TARGETS velkora_window_module LIBRARY DESTINATION lib/velkora)
  endif()
  install(FILES ${velkora_resources} DESTINATION lib/velkora)
  # A relative link, so that the unpacked .tar.gz works wherever it lies.
  file(CREATE_LINK ../lib/velkora/velkora ${CMAKE_CURRENT_BINARY_DIR}/velkora-link SYMBOLIC)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velkora-link DESTINATION bin RENAME velkora)
  install(FILES ${velkora_packaging_dir}/linux/velkora.desktop DESTINATION share/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/fav.png
          DESTINATION share/icons/hicolor/256x256/apps RENAME velkora.png)
  install(FILES ${velkora_packaging_dir}/linux/copyright DESTINATION share/doc/velkora)

  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME "velkora-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the program links come from dpkg-shlibdeps; Qt's platform plugins and the
  # cron daemon are not linked, so they are named here.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(VELKORA_WITH_GUI)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  endif()
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cron")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${velkora_packaging_dir}/linux/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
