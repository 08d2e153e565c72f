# Our desktop web-view shell on GTK 3 and WebKitGTK 4.1, and its headless twin for tests; the
# embedded front end, compressed at build time.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

tessaly_library(tessaly_shell DIRS src/shell DEPS tessaly_config tessaly_common
  PRIVATE_DEPS PkgConfig::GTK3 PkgConfig::WEBKITGTK PkgConfig::BROTLI)

# The embedded front end: every file of frontend/dist/ Brotli-compressed into a generated source
# with a sorted lookup table and the scripts' hashes.
file(GLOB_RECURSE tessaly_front_end_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/frontend/dist/*)
set(tessaly_front_end_cpp ${CMAKE_BINARY_DIR}/generated/front_end_assets.cpp)
add_custom_command(
  OUTPUT ${tessaly_front_end_cpp}
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/embed_front_end.py
    ${CMAKE_SOURCE_DIR}/frontend/dist ${tessaly_front_end_cpp}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed_front_end.py ${tessaly_front_end_files}
  COMMENT "Compressing the embedded front end"
  VERBATIM)
add_library(tessaly_front_end STATIC ${tessaly_front_end_cpp})
tessaly_target(tessaly_front_end)
target_link_libraries(tessaly_front_end PUBLIC tessaly_config)

tessaly_test(tessaly_shell_tests DIRS tests/shell DEPS tessaly_shell tessaly_front_end
  OpenSSL::Crypto)

# The real shell under a private X server: one test process per test, one at a time.
if(TESSALY_TESTS)
  add_executable(tessaly_shell_display_tests
    ${CMAKE_SOURCE_DIR}/tests/shell_display/gtk_shell_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/shell_display/single_instance_test.cpp)
  tessaly_target(tessaly_shell_display_tests)
  target_link_libraries(tessaly_shell_display_tests PRIVATE tessaly_app tessaly_test_support
    PkgConfig::GTK3 GTest::gtest GTest::gtest_main)
  target_compile_definitions(tessaly_shell_display_tests PRIVATE
    TESSALY_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots" TESSALY_EXE="$<TARGET_FILE:tessaly>")
  add_dependencies(tessaly_shell_display_tests tessaly)
  foreach(name
      GtkShell.ServesThePageChecksCallsAndDeliversEvents
      GtkShell.OtherThreadsReachThePagesThroughTheLoopAndAnswersKeepTheirText
      SingleInstance.ASecondStartHandsItsArgumentsOverAndEnds)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/shell_display/with_display.sh
        $<TARGET_FILE:tessaly_shell_display_tests> --gtest_filter=${name})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT 240 RESOURCE_LOCK display
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/shell_display/lsan.supp:print_suppressions=0;NO_AT_BRIDGE=1;GDK_BACKEND=x11")
  endforeach()
endif()
tessaly_bench(tessaly_shell_bench SOURCES bench/shell_bench.cpp DEPS tessaly_shell tessaly_front_end)
