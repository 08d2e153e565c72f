# Meeting recording and live transcription: the recording microphone, the system-audio
# loopback and the recorded-audio files (Ogg Opus with libopus and libogg, the raw
# speaker-pass audio).
tessaly_library(tessaly_recording
  DIRS src/recording
  DEPS tessaly_devices tessaly_store tessaly_recognition tessaly_engine tessaly_cloud tessaly_platform
    tessaly_common
  PRIVATE_DEPS PkgConfig::OPUS PkgConfig::OGG)
tessaly_test(tessaly_recording_tests
  DIRS tests/recording
  DEPS tessaly_recording tessaly_platform_linux)
# The recorded-audio file's mixing, encoding and paging per second of audio.
tessaly_bench(tessaly_audio_store_bench OWN_MAIN SOURCES bench/audio_store_bench.cpp
  DEPS tessaly_recording PkgConfig::OPUS PkgConfig::OGG)

# Esc during a quick note as a real X11 key grab, and the call probes against a stand-in
# meeting client, under a private X server.
if(TARGET tessaly_recording_tests)
  pkg_check_modules(RECORDING_TEST_X11 REQUIRED IMPORTED_TARGET x11 xtst)
  pkg_check_modules(MEETING_CLIENT REQUIRED IMPORTED_TARGET x11 libpulse-simple)
  add_executable(tessaly_meeting_client ${CMAKE_SOURCE_DIR}/tests/helpers/meeting_client.cpp)
  tessaly_target(tessaly_meeting_client)
  target_link_libraries(tessaly_meeting_client PRIVATE PkgConfig::MEETING_CLIENT Threads::Threads)
  add_executable(tessaly_recording_display_tests
    ${CMAKE_SOURCE_DIR}/tests/recording/display/escape_display_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/recording/display/call_probes_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/recording/display/call_watch_display_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/recording/controller/recording_fixture.cpp)
  add_dependencies(tessaly_recording_display_tests tessaly_meeting_client)
  target_compile_definitions(tessaly_recording_display_tests PRIVATE
    TESSALY_MEETING_CLIENT="$<TARGET_FILE:tessaly_meeting_client>")
  tessaly_target(tessaly_recording_display_tests)
  target_link_libraries(tessaly_recording_display_tests PRIVATE tessaly_recording
    tessaly_platform_linux tessaly_test_support PkgConfig::RECORDING_TEST_X11 GTest::gtest
    GTest::gtest_main)
  foreach(name EscDuringAQuickNote.ReachesTheRecordingNotTheFocusedWindowAndIsFreeAfterTheNote
      CallProbes.AMeetingClientOnTheMicrophoneIsFoundByItsNameWindowAndPid
      CallWatchOnTheDesktop.AMeetingClientsCallIsToldReadAndItsEndStopsTheRecording
      CallWatchOnTheDesktop.AMeetingClientOpeningTheMicrophoneIsToldWithoutWaitingForAPeriod)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_display.sh
        $<TARGET_FILE:tessaly_recording_display_tests> --gtest_filter=${name})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT 120 RESOURCE_LOCK display
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;TZ=UTC;TESSALY_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endif()

# Meeting windows read through AT-SPI: a GTK program that looks like meeting clients in a call,
# on a private session bus with its accessibility bus.
if(TARGET tessaly_recording_display_tests)
  pkg_check_modules(RECORDING_TEST_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  add_executable(tessaly_participants_window
    ${CMAKE_SOURCE_DIR}/tests/helpers/participants_window.cpp)
  tessaly_target(tessaly_participants_window)
  target_link_libraries(tessaly_participants_window PRIVATE PkgConfig::RECORDING_TEST_GTK3
    PkgConfig::MEETING_CLIENT Threads::Threads)
  target_sources(tessaly_recording_display_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/recording/display/ui_tree_display_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/recording/display/call_people_display_test.cpp)
  target_compile_definitions(tessaly_recording_display_tests PRIVATE
    TESSALY_PARTICIPANTS_WINDOW="$<TARGET_FILE:tessaly_participants_window>")
  add_dependencies(tessaly_recording_display_tests tessaly_participants_window)
  foreach(name AtspiUiTree.ReadsTheMeetingWindowsAndSeesTheSpeakerChange
      AtspiUiTree.AWindowOfNoKnownProgramOrTitleIsEmpty
      AtspiUiTree.AProgramThatStopsAnsweringIsGivenUpAndReadAgainLater
      AtspiUiTree.AnswersCallersOnAnyThread
      CallPeopleOnTheDesktop.AZoomWindowsTilesBecomeTheRecordingsPeopleAndSpeakers)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/support/on_private_bus.sh
        $<TARGET_FILE:tessaly_recording_display_tests> --gtest_filter=${name})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT 120 RESOURCE_LOCK display
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;GDK_BACKEND=x11")
  endforeach()
endif()

# CPU time of microphone and loopback capture beside parecord's (a whole-process measurement).
if(TESSALY_BENCH AND TARGET tessaly_test_support)
  add_executable(tessaly_capture_bench ${CMAKE_SOURCE_DIR}/bench/capture_bench.cpp)
  tessaly_target(tessaly_capture_bench)
  target_link_libraries(tessaly_capture_bench PRIVATE tessaly_recording tessaly_platform_linux tessaly_test_support
    benchmark::benchmark)
  target_compile_definitions(tessaly_capture_bench PRIVATE
    TESSALY_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
endif()

# CPU time per second of a two-stream recording with its audio file, beside the bare detection
# and encoding.
tessaly_bench(tessaly_recording_bench OWN_MAIN SOURCES bench/recording_bench.cpp
  DEPS tessaly_recording tessaly_test_support PkgConfig::OPUS PkgConfig::OGG)
if(TARGET tessaly_recording_bench)
  target_compile_definitions(tessaly_recording_bench PRIVATE
    TESSALY_SILERO_MODEL="${TESSALY_SILERO_MODEL}")
endif()

# The designed speaker models, for the speaker pass of a recording played on a real daemon.
if(TARGET tessaly_recording_tests)
  add_dependencies(tessaly_recording_tests tessaly_speaker_models)
  target_compile_definitions(tessaly_recording_tests PRIVATE
    TESSALY_SPEAKER_MODELS="${TESSALY_SPEAKER_MODELS}")
endif()

# The call watcher's tick and the recording start's window look beside the same /proc,
# sound-server and X11 queries made bare.
if(TESSALY_BENCH AND TARGET tessaly_test_support)
  pkg_check_modules(CALL_PROBE_BENCH REQUIRED IMPORTED_TARGET x11 libpulse)
  tessaly_bench(tessaly_call_probe_bench OWN_MAIN SOURCES bench/call_probe_bench.cpp
    DEPS tessaly_recording tessaly_platform_linux tessaly_test_support
      PkgConfig::CALL_PROBE_BENCH)
  target_compile_definitions(tessaly_call_probe_bench PRIVATE
    TESSALY_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
endif()

# The running call watcher's CPU time over a minute at rest, on a private sound server.
if(TESSALY_BENCH AND TARGET tessaly_test_support)
  tessaly_bench(tessaly_call_watcher_bench OWN_MAIN SOURCES bench/call_watcher_bench.cpp
    DEPS tessaly_recording tessaly_platform_linux tessaly_test_support)
  target_compile_definitions(tessaly_call_watcher_bench PRIVATE
    TESSALY_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
endif()
