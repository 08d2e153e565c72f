# Process entry, desktop start-up, the setup routine with its settings, data files and
# application states, and the log file.
tessaly_library(tessaly_app DIRS src/app DEPS tessaly_common tessaly_mcp tessaly_shell
  tessaly_front_end tessaly_config tessaly_commands tessaly_knowledge tessaly_store tessaly_cloud tessaly_recognition
  tessaly_engine tessaly_recording tessaly_dictation tessaly_platform_linux tessaly_platform CURL::libcurl)

# The desktop half: the shell, the commands, the engine, recognition and everything else that
# maps GTK, WebKit or ONNX Runtime, in "libtessaly_desktop.so.{version}" beside the executable. It exports
# its entry alone, so its copies of the shared code never meet the executable's.
set(tessaly_desktop_exports ${CMAKE_BINARY_DIR}/generated/desktop_exports.map)
# Written only when its text changes, so a reconfigure does not relink the library.
file(CONFIGURE OUTPUT ${tessaly_desktop_exports}
  CONTENT "{ global: tessaly_desktop_main; local: *; };\n" @ONLY)
add_library(tessaly_desktop SHARED ${CMAKE_SOURCE_DIR}/src/app/desktop_main.cpp)
tessaly_target(tessaly_desktop)
target_link_libraries(tessaly_desktop PRIVATE tessaly_app)
target_link_options(tessaly_desktop PRIVATE -Wl,--no-undefined
  -Wl,--version-script=${tessaly_desktop_exports})
# Named for its version ("libtessaly_desktop.so.1.5.5"): the executable loads only the library
# of its own version, so an update puts the new library beside the old and switches the pair
# with one rename of the executable. The version is the one the program reports.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/common/app_identity.h tessaly_version_line
  REGEX "kProductVersion = ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" tessaly_product_version "${tessaly_version_line}")
if(NOT tessaly_product_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "app_identity.h says version ${tessaly_product_version}, "
    "CMakeLists.txt ${PROJECT_VERSION}")
endif()
set_target_properties(tessaly_desktop PROPERTIES LINK_DEPENDS ${tessaly_desktop_exports}
  SUFFIX ".so.${PROJECT_VERSION}")
# ggml's libraries are found beside it, wherever the built folder is moved.
set_property(TARGET tessaly_desktop APPEND PROPERTY BUILD_RPATH "$ORIGIN")

# A program built here runs on any x86-64 processor: the desktop library and ggml's libraries
# hold no code beyond the baseline, and ggml's CPU code comes in modules chosen at run time.
if(TESSALY_TESTS AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  add_test(NAME Build.NoNativeInstructions
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/check_instruction_set.py ${CMAKE_SOURCE_DIR}
      $<TARGET_FILE:tessaly_desktop> $<TARGET_FILE_DIR:ggml>)
endif()

# The download host of the voice models and of the updates, fixed at build time (no trailing
# "/"), and the minisign public key its manifests and packages are signed with: the base64 of
# the ".pub" file, as tools/publish_models.py prints it; empty keeps the configuration's updater
# key. The program has no run-time override of either.
set(DOWNLOADS_BASE_URL "https://downloads.tessaly.app" CACHE STRING
  "Download address of the voice models and updates, without a trailing slash")
set(DOWNLOADS_PUBLIC_KEY "" CACHE STRING
  "Base64 of the download host's minisign public-key file; empty keeps the built-in key")

# The executable: the entry, the tool server and the stores. It loads the desktop library when
# it starts the desktop application; libraries that nothing in it calls are not even named.
# The dictate command and the single-instance socket it hands the key over are here too, so a
# desktop shortcut's start reaches the running program without loading the desktop library. So is
# the keeper of the user's clipboard after an exit, which loads X11 only when it runs.
set(tessaly_entry_sources ${CMAKE_SOURCE_DIR}/src/app/main.cpp ${CMAKE_SOURCE_DIR}/src/app/entry.cpp
  ${CMAKE_SOURCE_DIR}/src/app/log_file.cpp ${CMAKE_SOURCE_DIR}/src/app/desktop_library.cpp
  ${CMAKE_SOURCE_DIR}/src/app/dictate_command.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/linux/socket_instance.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/linux/x11_clipboard_keeper.cpp)
add_executable(tessaly ${tessaly_entry_sources})
tessaly_target(tessaly)
target_link_libraries(tessaly PRIVATE tessaly_mcp tessaly_common ${CMAKE_DL_LIBS})
target_link_options(tessaly PRIVATE -Wl,--as-needed)
# It links only system libraries: without the build tree's search path (the runtime of the
# desktop library), the loader does not look for each of them in that folder first at every start.
set_property(TARGET tessaly PROPERTY BUILD_RPATH "")
target_compile_definitions(tessaly PRIVATE TESSALY_DOWNLOADS_BASE_URL="${DOWNLOADS_BASE_URL}"
  TESSALY_DOWNLOADS_PUBLIC_KEY="${DOWNLOADS_PUBLIC_KEY}")
add_dependencies(tessaly tessaly_desktop)
# The executable's process loads the C library alone: it carries its own copy of the C++
# runtime, of fmt (compiled from Debian's headers, as Debian ships fmt's compiled part only as a
# shared library) and of utf8proc. Other AI applications start the tool server for every session
# and wait on it, and loading those shared libraries (mapping each, then looking up every symbol
# through all of them) was a third of the instructions of a whole session. Nothing C++ crosses
# into the desktop library, which keeps the shared ones: its entry takes C types alone and never
# returns, and the executable exports none of its copies for that library to bind to. The
# sanitizer build keeps them shared, as its runtime expects.
if(NOT TESSALY_SANITIZE)
  find_library(TESSALY_UTF8PROC_STATIC NAMES libutf8proc.a HINTS ${UTF8PROC_LIBRARY_DIRS} REQUIRED)
  target_link_libraries(tessaly PRIVATE tessaly_fmt_compiled)
  # Named before the shared utf8proc that tessaly_common brings, so the archive is the one used.
  target_link_libraries(tessaly PRIVATE ${TESSALY_UTF8PROC_STATIC})
  target_link_options(tessaly PRIVATE -static-libstdc++ -static-libgcc)
endif()

tessaly_test(tessaly_app_tests DIRS tests/app DEPS tessaly_app)
if(TARGET tessaly_app_tests)
  # The setup tests run the voice setup against the download host of the voice-model tests.
  target_sources(tessaly_app_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/recognition/voice_model/voice_fixtures.cpp)
  # The program is run by these tests, not linked: ./test builds everything before ctest runs,
  # so they compile and link beside the desktop library rather than after it.
  target_compile_definitions(tessaly_app_tests PRIVATE TESSALY_EXE="$<TARGET_FILE:tessaly>")
endif()

# The dictate command held in a private headless Wayland session on a private session bus, into
# a dictation on a private PulseAudio daemon, typed through the remote-input service's stand-in.
if(TESSALY_TESTS)
  add_executable(tessaly_app_display_tests
    ${CMAKE_SOURCE_DIR}/tests/app/display/wayland_dictate_test.cpp)
  tessaly_target(tessaly_app_display_tests)
  target_link_libraries(tessaly_app_display_tests PRIVATE tessaly_app tessaly_test_support
    PkgConfig::GTK3 GTest::gtest GTest::gtest_main)
  target_compile_definitions(tessaly_app_display_tests PRIVATE TESSALY_EXE="$<TARGET_FILE:tessaly>")
  add_dependencies(tessaly_app_display_tests tessaly)
  add_test(NAME WaylandDictate.TheDictateCommandHeldTypesTheDictationThroughTheRemoteInputService
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/on_private_bus.sh
      ${CMAKE_SOURCE_DIR}/tests/support/with_weston.sh $<TARGET_FILE:tessaly_app_display_tests>
      --gtest_filter=WaylandDictate.TheDictateCommandHeldTypesTheDictationThroughTheRemoteInputService)
  set_tests_properties(WaylandDictate.TheDictateCommandHeldTypesTheDictationThroughTheRemoteInputService PROPERTIES
    TIMEOUT 180
    ENVIRONMENT "TESSALY_SOURCE_DIR=${CMAKE_SOURCE_DIR};TESSALY_SILERO_MODEL=${TESSALY_SILERO_MODEL};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;NO_AT_BRIDGE=1;GTK_IM_MODULE=gtk-im-context-simple")
endif()

tessaly_bench(tessaly_app_bench SOURCES bench/app_bench.cpp DEPS tessaly_app tessaly_test_support)
# The dictate command handed to a running instance, beside a bare process start.
tessaly_bench(tessaly_dictate_command_bench SOURCES bench/dictate_command_bench.cpp
  DEPS tessaly_app tessaly_test_support)
if(TESSALY_BENCH)
  target_compile_definitions(tessaly_dictate_command_bench PRIVATE TESSALY_EXE="$<TARGET_FILE:tessaly>")
  add_dependencies(tessaly_dictate_command_bench tessaly)
endif()

# A cold start of the program to its first text on the screen against a bare WebKitGTK window
# started the same way, and both idle footprints: programs of their own, as they time whole
# processes. Run under tests/support/on_private_bus.sh.
if(TESSALY_BENCH)
  pkg_check_modules(COLD_START_X11 REQUIRED IMPORTED_TARGET x11 xdamage)
  add_executable(tessaly_bare_webkit_window ${CMAKE_SOURCE_DIR}/bench/bare_webkit_window.cpp)
  tessaly_target(tessaly_bare_webkit_window)
  target_link_libraries(tessaly_bare_webkit_window PRIVATE PkgConfig::GTK3 PkgConfig::WEBKITGTK)
  add_executable(tessaly_cold_start_bench ${CMAKE_SOURCE_DIR}/bench/cold_start_bench.cpp)
  tessaly_target(tessaly_cold_start_bench)
  target_link_libraries(tessaly_cold_start_bench PRIVATE tessaly_app tessaly_test_support
    PkgConfig::COLD_START_X11)
  target_compile_definitions(tessaly_cold_start_bench PRIVATE TESSALY_EXE="$<TARGET_FILE:tessaly>"
    TESSALY_BARE_WINDOW_EXE="$<TARGET_FILE:tessaly_bare_webkit_window>")
  add_dependencies(tessaly_cold_start_bench tessaly tessaly_bare_webkit_window)
endif()

# The whole-program tests: the desktop program built once more, with the download address of a
# test host on the loopback (a port of its own for each build folder) and that host's key.
string(MD5 tessaly_folder_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${tessaly_folder_hash}" 0 4 tessaly_port_hex)
# Below the ephemeral range (from 32768), where the client side of any connection on the machine
# may hold the port at the moment the test host binds it.
math(EXPR tessaly_loopback_port "20000 + 0x${tessaly_port_hex} % 12000")
set(TESSALY_TEST_DOWNLOADS_BASE_URL "http://127.0.0.1:${tessaly_loopback_port}" CACHE STRING
  "Download address of the voice models in the whole-program tests' build of the program")
if(TESSALY_TESTS)
  add_executable(tessaly_loopback ${CMAKE_SOURCE_DIR}/tests/program/loopback_main.cpp
    ${CMAKE_SOURCE_DIR}/tests/recognition/voice_model/voice_fixtures.cpp)
  tessaly_target(tessaly_loopback)
  target_link_libraries(tessaly_loopback PRIVATE tessaly_app tessaly_test_support)
  target_compile_definitions(tessaly_loopback PRIVATE
    TESSALY_DOWNLOADS_BASE_URL="${TESSALY_TEST_DOWNLOADS_BASE_URL}")

  # A build configured as whoever builds Tessaly configures one for a download host of their
  # own: a minisign key pair made once for this build folder, its public key as
  # DOWNLOADS_PUBLIC_KEY and the test host's address as DOWNLOADS_BASE_URL, through the real
  # executable's entry (it loads the same desktop library). The whole-program test publishes the
  # generated models with the secret key (tools/publish_models.py) and serves them.
  set(tessaly_host_key ${CMAKE_BINARY_DIR}/download-host-key)
  if(NOT EXISTS ${tessaly_host_key}/host.pub)
    file(MAKE_DIRECTORY ${tessaly_host_key})
    execute_process(COMMAND minisign -G -W -f -p ${tessaly_host_key}/host.pub
      -s ${tessaly_host_key}/host.key OUTPUT_QUIET RESULT_VARIABLE tessaly_key_made)
    if(NOT tessaly_key_made EQUAL 0)
      message(FATAL_ERROR "minisign could not make the test download host's key")
    endif()
  endif()
  execute_process(COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/publish_models.py
    --public-key ${tessaly_host_key}/host.pub
    OUTPUT_VARIABLE tessaly_host_public_key OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_executable(tessaly_hosted ${tessaly_entry_sources})
  tessaly_target(tessaly_hosted)
  target_link_libraries(tessaly_hosted PRIVATE tessaly_mcp tessaly_common ${CMAKE_DL_LIBS})
  target_link_options(tessaly_hosted PRIVATE -Wl,--as-needed)
  target_compile_definitions(tessaly_hosted PRIVATE
    TESSALY_DOWNLOADS_BASE_URL="${TESSALY_TEST_DOWNLOADS_BASE_URL}"
    TESSALY_DOWNLOADS_PUBLIC_KEY="${tessaly_host_public_key}")
  add_dependencies(tessaly_hosted tessaly_desktop)

  add_executable(tessaly_program_tests ${CMAKE_SOURCE_DIR}/tests/program/voice_setup_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/program/model_host_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/program/exit_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/program/private_files_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/recognition/voice_model/voice_fixtures.cpp)
  tessaly_target(tessaly_program_tests)
  target_link_libraries(tessaly_program_tests PRIVATE tessaly_recognition tessaly_store
    tessaly_test_support GTest::gtest GTest::gtest_main)
  # Runs the loopback build (it does not link it), which ./test builds before ctest runs.
  target_compile_definitions(tessaly_program_tests PRIVATE
    TESSALY_LOOPBACK_EXE="$<TARGET_FILE:tessaly_loopback>"
    TESSALY_TEST_DOWNLOADS_BASE_URL="${TESSALY_TEST_DOWNLOADS_BASE_URL}"
    TESSALY_HOSTED_EXE="$<TARGET_FILE:tessaly_hosted>"
    TESSALY_HOST_SECRET_KEY="${tessaly_host_key}/host.key"
    TESSALY_PUBLISH_MODELS="${CMAKE_SOURCE_DIR}/tools/publish_models.py"
    TESSALY_GENERATED_MODELS="${CMAKE_BINARY_DIR}/models"
    TESSALY_SILERO_MODEL="${TESSALY_SILERO_MODEL}")
  add_dependencies(tessaly_program_tests tessaly_hosted tessaly_transducer_models
    tessaly_speaker_models tessaly_text_embed_models)
  # Each under Xvfb; the model host's on a private session bus as well, where its meeting is
  # started and stopped from the tray as a panel clicks it.
  foreach(case IN ITEMS "WholeProgram.PreparesTheVoiceModelsOrRetriesAnUnreachableHost|WholeProgram.*|with_display"
                        "WholeProgram.ModelHost|PublishedModels.*|on_private_bus"
                        "WholeProgram.Exit|ProgramExit.*|with_display"
                        "WholeProgram.PrivateFiles|PrivateFiles.*|with_display")
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 filter)
    list(GET parts 2 runner)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/support/${runner}.sh
        $<TARGET_FILE:tessaly_program_tests> --gtest_filter=${filter})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT 300 RESOURCE_LOCK display
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${CMAKE_SOURCE_DIR}/tests/support/ubsan.supp;TESSALY_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endif()
# The program at rest beside a bare WebKitGTK window, each on a private X server; takes minutes.
# It serves the loopback build its voice models, so it is there where that build is.
if(TARGET tessaly_loopback)
  tessaly_bench(tessaly_idle_bench SOURCES bench/idle_bench.cpp
    tests/recognition/voice_model/voice_fixtures.cpp OWN_MAIN
    DEPS PkgConfig::GTK3 PkgConfig::WEBKITGTK tessaly_app tessaly_test_support)
endif()
if(TARGET tessaly_idle_bench)
  target_compile_definitions(tessaly_idle_bench PRIVATE TESSALY_PROGRAM="$<TARGET_FILE:tessaly>"
    TESSALY_LOOPBACK_PROGRAM="$<TARGET_FILE:tessaly_loopback>"
    TESSALY_TEST_DOWNLOADS_BASE_URL="${TESSALY_TEST_DOWNLOADS_BASE_URL}"
    TESSALY_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  add_dependencies(tessaly_idle_bench tessaly tessaly_loopback)
endif()
