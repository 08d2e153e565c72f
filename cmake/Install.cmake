# Where `cmake --install` (and the Debian package made from it) puts the program, as a Linux
# program is installed: the executable and every library it loads in lib/tessaly/, and
# bin/tessaly a link to it. The executable loads its desktop library from the folder it really
# runs from (the link resolved), which the desktop library's own run path shares with ggml's
# libraries, ggml's CPU modules and ONNX Runtime; so the update pair stays one folder, as in
# the build. The desktop entry (with the handler of the sign-in links), the icons, the AppStream
# metainfo and the manual page go where desktops and man look for them. The shipped files carry
# no debug information: cmake/StripInstalled.cmake takes it off after they are copied, keeping
# it in a file of its own when $TESSALY_DEBUG_INFO names a folder (scripts/package.sh does).
set(tessaly_lib_dir lib/tessaly)

set_target_properties(tessaly PROPERTIES INSTALL_RPATH "")
set_target_properties(tessaly_desktop PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS tessaly tessaly_desktop
  RUNTIME DESTINATION ${tessaly_lib_dir} LIBRARY DESTINATION ${tessaly_lib_dir})

# ggml's two libraries under their sonames, and its CPU modules, which it finds beside itself.
get_target_property(tessaly_ggml_modules ggml MANUALLY_ADDED_DEPENDENCIES)
foreach(module IN LISTS tessaly_ggml_modules)
  if(module MATCHES "^ggml-cpu")
    list(APPEND tessaly_ggml_shipped ${module})
  endif()
endforeach()
set_target_properties(ggml ggml-base ${tessaly_ggml_shipped} PROPERTIES INSTALL_RPATH "$ORIGIN")
# Its headers are for programs built against it; the package ships none.
set_target_properties(ggml PROPERTIES PUBLIC_HEADER "")
install(TARGETS ggml ggml-base LIBRARY DESTINATION ${tessaly_lib_dir} NAMELINK_SKIP)
install(TARGETS ${tessaly_ggml_shipped} LIBRARY DESTINATION ${tessaly_lib_dir})
install(FILES ${TESSALY_THIRD_PARTY}/onnxruntime/lib/libonnxruntime.so.1
  DESTINATION ${tessaly_lib_dir}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(tessaly_packaging ${CMAKE_SOURCE_DIR}/packaging)
install(FILES ${tessaly_packaging}/com.tessaly.desktop.desktop DESTINATION share/applications)
# The release's date is the build's (SOURCE_DATE_EPOCH, when set, fixes it).
string(TIMESTAMP tessaly_release_date "%Y-%m-%d" UTC)
configure_file(${tessaly_packaging}/com.tessaly.desktop.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/generated/com.tessaly.desktop.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/com.tessaly.desktop.metainfo.xml
  DESTINATION share/metainfo)
# The icon at the theme's usual sizes: the extension bundle's own at 512 pixels, scaled down.
foreach(size IN ITEMS 16 24 32 48 64 128 256 512)
  set(icon ${tessaly_packaging}/icons/${size}.png)
  if(size EQUAL 512)
    set(icon ${CMAKE_SOURCE_DIR}/src/mcp/bundle/icon.png)
  endif()
  install(FILES ${icon}
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME com.tessaly.desktop.png)
endforeach()
install(FILES ${tessaly_packaging}/copyright DESTINATION share/doc/tessaly)

install(CODE "
  set(tessaly_lib_dir ${tessaly_lib_dir})
  set(tessaly_packaging ${tessaly_packaging})
  set(tessaly_version ${PROJECT_VERSION})
  set(tessaly_objcopy ${CMAKE_OBJCOPY})
")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/StripInstalled.cmake)

# The Debian package: `cpack -G DEB` in the build folder (scripts/package.sh), from the same
# installed files, its dependencies read from the libraries the files link (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessaly")
set(CPACK_PACKAGE_CONTACT "Tessaly developers <developers@tessaly.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "meeting notes and dictation, transcribed on your machine")
# Debian's lines of a description stay under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "Tessaly listens to meetings and to dictation and turns speech
into text on the user's own machine. It separates and names speakers, pastes
dictated text into the application in front, and keeps meetings, to-dos and a
searchable knowledge base in local databases. Other AI applications read the
meetings through its Model Context Protocol tool server (tessaly --mcp).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF) # done by cmake/StripInstalled.cmake, which keeps the debug files
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tessaly.app")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries bundled in lib/tessaly/ are the package's own, not looked up among Debian's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${tessaly_lib_dir})
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 2)
include(CPack)

# The installed tree runs from where it is installed: run by ctest as Package.InstalledTree.
if(TESSALY_TESTS)
  add_test(NAME Package.InstalledTree
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/check_installed.py tree ${CMAKE_BINARY_DIR})
  # In the sanitizer build the installed programs are checked as the whole-program tests are.
  set_tests_properties(Package.InstalledTree PROPERTIES TIMEOUT 600
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${CMAKE_SOURCE_DIR}/tests/support/ubsan.supp")
endif()
