# Helpers for our own targets: warnings as errors, the optional sanitizers, and one library per
# subsystem made from every source file in its folders.

function(tessaly_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(TESSALY_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined -Wno-maybe-uninitialized)
    # (g++ 12 reports false "maybe uninitialized" warnings inside the standard library when
    # instrumented.)
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# tessaly_sources(VAR dir...): every .cpp below the folders, found again when files are added.
function(tessaly_sources var)
  set(found_all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND found_all ${found})
  endforeach()
  set(${var} ${found_all} PARENT_SCOPE)
endfunction()

# tessaly_library(NAME DIRS dir... [EXCLUDE dir...] [DEPS target...] [PRIVATE_DEPS target...]):
# EXCLUDE names sub-folders that are libraries of their own.
function(tessaly_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  tessaly_sources(sources ${ARG_DIRS})
  foreach(dir IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${dir}/")
  endforeach()
  # The entries of the executable and of the desktop library belong to neither.
  list(FILTER sources EXCLUDE REGEX "/(desktop_)?main\\.cpp$")
  if(NOT sources)
    # A subsystem with headers only (or none yet): an interface target, so dependents link.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  tessaly_target(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# The home every test runs in (and every program a test starts): HOME and the XDG data, config,
# cache and runtime folders in the build folder, so the suite writes nothing into the real home
# of whoever runs it. Tests that need a home of their own still make one.
set(TESSALY_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
foreach(folder .local/share .config .cache run)
  file(MAKE_DIRECTORY ${TESSALY_TEST_HOME}/${folder})
endforeach()
file(CHMOD ${TESSALY_TEST_HOME}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(TESSALY_TEST_HOME_ENV "HOME=${TESSALY_TEST_HOME}"
  "XDG_DATA_HOME=${TESSALY_TEST_HOME}/.local/share" "XDG_CONFIG_HOME=${TESSALY_TEST_HOME}/.config"
  "XDG_CACHE_HOME=${TESSALY_TEST_HOME}/.cache" "XDG_RUNTIME_DIR=${TESSALY_TEST_HOME}/run")

# tessaly_tests_in_test_home(): every test the calling folder declared so far with add_test runs
# in the test home (the discovered GoogleTest cases get it through tessaly_test_environment).
function(tessaly_tests_in_test_home)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${TESSALY_TEST_HOME_ENV})
  endforeach()
endfunction()

# tessaly_test_environment(NAME VAR=value...): the environment of the cases that NAME's last
# discovery added. Discovery writes properties out one word each, so a list of variables given
# to it would reach ctest as its first variable alone; a file ctest reads after the discovered
# cases sets the whole list on them instead.
function(tessaly_test_environment name)
  string(MD5 stem "${name};${ARGN}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment_${stem}.cmake)
  list(JOIN ARGN ";" environment)
  list(JOIN TESSALY_TEST_HOME_ENV ";" home)
  set(environment "${home};${environment}")
  file(CONFIGURE OUTPUT ${file} CONTENT
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT\n    [==[${environment}]==])\nendif()\n"
    @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# tessaly_test(NAME DIRS dir... DEPS target... [ENV value...]): one GoogleTest executable, its
# cases in ctest, with ENV's "NAME=value" entries added to their environment. A "display"
# sub-folder holds the tests that need an X server: programs of their own.
function(tessaly_test name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS;ENV" ${ARGN})
  if(NOT TESSALY_TESTS)
    return()
  endif()
  tessaly_sources(sources ${ARG_DIRS})
  list(FILTER sources EXCLUDE REGEX "/display/")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  tessaly_target(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tessaly_test_support GTest::gtest GTest::gmock
    GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  tessaly_test_environment(${name} "TESSALY_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "TESSALY_SILERO_MODEL=${TESSALY_SILERO_MODEL}" "TZ=UTC" ${ARG_ENV})
endfunction()

# tessaly_test_in_zone(NAME SUFFIX ZONE): the cases of a test executable once more, in the time
# zone ZONE (a TZ value), each named with SUFFIX appended.
function(tessaly_test_in_zone name suffix zone)
  if(NOT TARGET ${name})
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_SUFFIX ${suffix})
  tessaly_test_environment(${name} "TESSALY_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "TESSALY_SILERO_MODEL=${TESSALY_SILERO_MODEL}" "TZ=${zone}")
endfunction()

# tessaly_bench(NAME SOURCES file... DEPS target... [OWN_MAIN]): a Google Benchmark program
# under bench/; OWN_MAIN for one that prints its ratios to an anchor (bench/ratio.h).
function(tessaly_bench name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TESSALY_BENCH)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  tessaly_target(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE benchmark::benchmark_main)
  endif()
endfunction()

# tessaly_embed(TARGET SYMBOL FILE): compiles the bytes of FILE into TARGET as
# `extern const unsigned char SYMBOL[]; extern const std::size_t SYMBOL_size;` (namespace
# tessaly::embedded), regenerated when the file changes.
function(tessaly_embed target symbol file)
  set(out ${CMAKE_BINARY_DIR}/generated/embed_${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/Embed.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/Embed.cmake
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${out})
endfunction()

# tessaly_generated_models(TARGET SCRIPT DIR [ARGS...]): a target that runs one of the model
# generators in tools/ into DIR at build time (never committed); the generators share the small
# graph builder of make_transducer_models.py.
function(tessaly_generated_models target script dir)
  add_custom_command(OUTPUT ${dir}/stamp
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/${script} ${dir} ${ARGN}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/${script} ${CMAKE_SOURCE_DIR}/tools/make_transducer_models.py
    COMMENT "Generating ${dir}")
  add_custom_target(${target} DEPENDS ${dir}/stamp)
endfunction()
