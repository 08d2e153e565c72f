# Our desktop web-view shell on GTK 3 and WebKitGTK 4.1, and its headless twin for tests; the
# embedded front end, compressed at build time.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

tessaly_library(tessaly_shell DIRS src/shell DEPS tessaly_config tessaly_common tessaly_common_net tessaly_platform_linux
  PRIVATE_DEPS PkgConfig::GTK3 PkgConfig::WEBKITGTK PkgConfig::BROTLI)

# The embedded front end: `npm run build` writes frontend/dist/ (only when a source changed),
# then every file there is Brotli-compressed into a generated source with a sorted lookup table
# and the scripts' hashes. The packages come from the lock file through scripts/deps.sh.
set(tessaly_front_end_dir ${CMAKE_SOURCE_DIR}/frontend)
file(GLOB_RECURSE tessaly_front_end_sources CONFIGURE_DEPENDS ${tessaly_front_end_dir}/src/*)
# The page<->native contract (command names, arguments and answers, event payloads, notice
# kinds), written as a TypeScript module from the native declarations in src/commands/contract/
# by a small program linking them; the front end's compiler then refuses any other name or
# shape. The module is rewritten only when its text changed, so it rebuilds nothing else.
set(tessaly_front_end_names ${tessaly_front_end_dir}/generated/contract.ts)
set(tessaly_front_end_names_stamp ${CMAKE_BINARY_DIR}/generated/front_end_contract.stamp)
add_executable(tessaly_contract_writer ${CMAKE_SOURCE_DIR}/tools/write_contract.cpp)
tessaly_target(tessaly_contract_writer)
target_link_libraries(tessaly_contract_writer PRIVATE tessaly_commands)
add_custom_command(
  OUTPUT ${tessaly_front_end_names_stamp}
  BYPRODUCTS ${tessaly_front_end_names}
  COMMAND tessaly_contract_writer ${tessaly_front_end_names}
  COMMAND ${CMAKE_COMMAND} -E touch ${tessaly_front_end_names_stamp}
  DEPENDS tessaly_contract_writer
  COMMENT "Writing the front end's contract"
  VERBATIM)
add_custom_target(tessaly_front_end_names DEPENDS ${tessaly_front_end_names_stamp})
set(tessaly_front_end_stamp ${CMAKE_BINARY_DIR}/generated/front_end_dist.stamp)
# The analytics host the pages report to, read from the configuration whose content security
# policy lets them reach it. A change of the header configures again, and a new host is a new
# build command, which builds the front end again.
set(tessaly_app_config_h ${CMAKE_SOURCE_DIR}/src/config/app_config.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tessaly_app_config_h})
file(STRINGS ${tessaly_app_config_h} tessaly_analytics_line REGEX "kAnalyticsHost = \"")
string(REGEX REPLACE ".*kAnalyticsHost = \"([^\"]+)\".*" "\\1" tessaly_analytics_host
  "${tessaly_analytics_line}")
if(NOT tessaly_analytics_host MATCHES "^https://[a-z0-9.-]+$")
  message(FATAL_ERROR "no analytics host (kAnalyticsHost) found in ${tessaly_app_config_h}")
endif()
find_program(TESSALY_NPM npm REQUIRED)
add_custom_command(
  OUTPUT ${tessaly_front_end_stamp} ${tessaly_front_end_dir}/dist/index.html
  COMMAND ${CMAKE_COMMAND} -E env TESSALY_ANALYTICS_HOST=${tessaly_analytics_host}
    ${TESSALY_NPM} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${tessaly_front_end_stamp}
  WORKING_DIRECTORY ${tessaly_front_end_dir}
  DEPENDS ${tessaly_front_end_sources} ${tessaly_front_end_dir}/index.html
    ${tessaly_front_end_dir}/package-lock.json ${tessaly_front_end_dir}/vite.config.ts
    ${tessaly_front_end_dir}/tsconfig.json ${tessaly_front_end_dir}/tests/fixtures.mjs
    ${tessaly_front_end_names}
  COMMENT "Building the front end"
  VERBATIM)
set(tessaly_front_end_cpp ${CMAKE_BINARY_DIR}/generated/front_end_assets.cpp)
add_custom_command(
  OUTPUT ${tessaly_front_end_cpp}
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/embed_front_end.py
    ${tessaly_front_end_dir}/dist ${tessaly_front_end_cpp}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed_front_end.py ${tessaly_front_end_stamp}
  COMMENT "Compressing the embedded front end"
  VERBATIM)
add_library(tessaly_front_end STATIC ${tessaly_front_end_cpp})
add_dependencies(tessaly_front_end tessaly_front_end_names)
tessaly_target(tessaly_front_end)
target_link_libraries(tessaly_front_end PUBLIC tessaly_config)

# The built front end in Debian's Chromium over a recorded bridge (headless, no display needed).
if(TESSALY_TESTS)
  find_program(TESSALY_NODE node REQUIRED)
  foreach(suite pages overlays recording screen_answer launch lists search keep everywhere errors)
    add_test(NAME FrontEnd.${suite}
      COMMAND ${TESSALY_NODE} --test ${tessaly_front_end_dir}/tests/${suite}.test.mjs
      WORKING_DIRECTORY ${tessaly_front_end_dir})
    set_tests_properties(FrontEnd.${suite} PROPERTIES TIMEOUT 240
      ENVIRONMENT "TESSALY_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
  endforeach()
  # Every native command and event has a caller in frontend/src or a true entry in commands.ts.
  add_test(NAME FrontEnd.reachability
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/front_end_callers.py ${CMAKE_SOURCE_DIR}
      ${tessaly_front_end_names})
  # No module of frontend/src imports itself through others.
  add_test(NAME FrontEnd.noImportCircle
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/check_import_circles.py
      ${tessaly_front_end_dir}/src)
endif()

tessaly_test(tessaly_shell_tests DIRS tests/shell DEPS tessaly_shell tessaly_front_end
  OpenSSL::Crypto)

# The real shell under a private X server: one test process per test, one at a time.
if(TESSALY_TESTS)
  add_executable(tessaly_shell_display_tests
    ${CMAKE_SOURCE_DIR}/tests/shell/display/gtk_shell_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/shell/display/single_instance_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/shell/display/whole_app_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/shell/display/whole_app_polish_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/shell/display/whole_app_share_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/shell/display/whole_app_theme_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/shell/display/tray_display_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/shell/display/dialog_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/shell/display/voice_bar_display_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/shell/display/screen_capture_display_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/recognition/voice_model/voice_fixtures.cpp)
  tessaly_target(tessaly_shell_display_tests)
  pkg_check_modules(SHELL_TEST_X11 REQUIRED IMPORTED_TARGET x11 xrandr xext xtst)
  target_link_libraries(tessaly_shell_display_tests PRIVATE tessaly_app tessaly_test_support
    PkgConfig::GTK3 PkgConfig::SHELL_TEST_X11 GTest::gtest GTest::gtest_main)
  # Runs the program (it does not link it), which ./test builds before ctest runs.
  target_compile_definitions(tessaly_shell_display_tests PRIVATE
    TESSALY_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots" TESSALY_EXE="$<TARGET_FILE:tessaly>"
    TESSALY_TEXT_EMBED_MODELS="${TESSALY_TEXT_EMBED_MODELS}"
    TESSALY_TEXT_FIELD="$<TARGET_FILE:tessaly_text_field>"
    TESSALY_PARTICIPANTS_WINDOW="$<TARGET_FILE:tessaly_participants_window>")
  add_dependencies(tessaly_shell_display_tests tessaly_text_embed_models tessaly_text_field
    tessaly_participants_window)
  foreach(name
      GtkShell.ServesThePageChecksCallsAndDeliversEvents
      GtkShell.OtherThreadsReachThePagesThroughTheLoopAndAnswersKeepTheirText
      GtkShell.PlacesWindowsLetsClicksThroughAndReportsPointerAndMonitors
      GtkShell.TheSignalsThatEndASessionAreExitRequests
      GtkShell.OverlaysAreBuiltHiddenOnTopAndTheQuickTodoComesUpCentredAndFocused
      GtkShell.TheOverlaysShareTheMainWindowsWebProcessAndKeepTheirOwnPermissions
      GtkShell.ViewsKeepNoBrowserCachesAndFramedOnesDrawWithoutGlWhereNoGraphicsProcessorIs
      GtkShell.AHiddenWindowGetsItsPageOnFirstShowAndHearsWhatCameBefore
      GtkShell.TellsAWindowTheWindowManagerMinimisedFromAHiddenOne
      QuitDialog.AsksInAGtkMessageDialogOnTheLoop
      OpenFilesDialog.AGtkFileChooserAllowingSeveralAnswersTheChosenFile
      SingleInstance.ASecondStartHandsItsArgumentsOverAndEnds
      WholeApp.ShowsTheMeetingsOfTheNotesFileOpensOneAndTicksATodo
      WholeApp.TheSettingsPageReadsAndWritesTheSettingsFile
      WholeApp.AKilledInstallsLeftoversGoAtTheNextStart
      WholeApp.FeedbackFromTheSettingsPageReachesTheCloudAndASignOutShowsThere
      WholeApp.ADocumentChosenOnTheKnowledgePageIsImportedFoundArchivedRestoredAndDeleted
      WholeApp.StartNotesFromThePageAndFromTheTrayOpensTheMicrophoneAndClosesItWhenRefused
      WholeApp.StartNotesRecordsTheMicrophoneAndTheComputersSoundAtTheirTimes
      WholeApp.AWordSaidInAMeetingKeptAsHeardIsFoundThroughTheSearch
      WholeApp.AMicrophoneUnpluggedAndPluggedBackIsHeardAgainAfterTheNotice
      WholeApp.ALineTheCloudTidiedReplacesItsHeardTextWhileTheRecordingRuns
      WholeApp.AQuestionHeardWhileTheRecordingRunsIsAnsweredOnTheMeetingPage
      WholeApp.TheApplicationEndingWhileAMeetingRecordsLeavesTheNoteForTheNextStart
      WholeApp.TheMainPageShowsTheCallBannerAtTheTopRightWithTheAppsName
      WholeApp.TheShareDialogPublishesCopiesAndRevokesTheLink
      VoiceBarWindow.TheLoopsOwnCallsPlaceTheBar
      VoiceBarWindow.WithoutACompositorOnlyThePillCoversTheWindowBeneath
      GtkShell.SeeThroughWindowsAreCutToTheirPartsOnlyWhereTheDesktopDoesNotBlend
      ScreenCaptureCommand.ThePictureIsTheScreenWithoutOurWindowsWhichComeBackFocused)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_display.sh
        $<TARGET_FILE:tessaly_shell_display_tests> --gtest_filter=${name})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT 240 RESOURCE_LOCK display
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${CMAKE_SOURCE_DIR}/tests/support/ubsan.supp;NO_AT_BRIDGE=1;GDK_BACKEND=x11;TESSALY_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
  # The voice bar on two monitors: Xorg with the dummy driver, which has the outputs for them.
  foreach(name VoiceBarWindow.SitsBottomCentreFollowsThePointerAndTakesClicksOverThePill
      VoiceBarWindow.FollowsThePointerAndTheWorkAreaFromTheServersNotices)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_two_monitors.sh
        $<TARGET_FILE:tessaly_shell_display_tests> --gtest_filter=${name})
    set_tests_properties(${name}
      PROPERTIES TIMEOUT 240 RESOURCE_LOCK display
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${CMAKE_SOURCE_DIR}/tests/support/ubsan.supp;NO_AT_BRIDGE=1;GDK_BACKEND=x11")
  endforeach()
  # On a private session bus of its own: the tray with the StatusNotifier watcher double,
  # dictation into a text field of ours read over the accessibility bus, and the desktop's theme
  # from its settings manager and from the settings portal's stand-in.
  foreach(name
      TrayPanel.TheRegisteredItemsMenuFollowsTheProgram
      WholeApp.TheTraysStartAndStopRecordTheMicrophoneAndTheComputersSound
      WholeApp.WithoutAPanelClosingTheWindowKeepsARecordingGoingAndOtherwiseQuits
      WholeApp.WithoutAPanelClosingTheMainWindowEndsTheProgram
      WholeAppPolish.TheCardOfAPolishedDictationCopiesRatesRetriesAndUndoes
      WholeApp.AMeetingClientsCallBringsUpTheBannerWhoseNotesKeepItsPeopleAndStopWhenItQuits
      WholeAppTheme.AThemeTheDesktopsSettingsManagerNamesReachesTheTrayThePageAndTheView
      WholeAppTheme.TheSettingsPortalsColorSchemeReachesTheTrayAndThePage)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/support/on_private_bus.sh
        $<TARGET_FILE:tessaly_shell_display_tests> --gtest_filter=${name})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT 240 RESOURCE_LOCK display
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${CMAKE_SOURCE_DIR}/tests/support/ubsan.supp;NO_AT_BRIDGE=1;GDK_BACKEND=x11;TESSALY_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endif()
tessaly_bench(tessaly_shell_bench SOURCES bench/shell_bench.cpp DEPS tessaly_shell tessaly_front_end)
# First paint of the main window beside a bare WebKitGTK page; run it under xvfb-run.
tessaly_bench(tessaly_first_paint_bench SOURCES bench/first_paint_bench.cpp OWN_MAIN
  DEPS tessaly_app PkgConfig::GTK3 PkgConfig::WEBKITGTK)
