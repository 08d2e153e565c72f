# Dictation: the controller thread and its events, the voice bar, the dictation microphone,
# recognition of dictated audio, the finishing, pasting with the clipboard kept, the history
# writes, the personal dictionary, cue sounds, media muting and the voice shortcuts.
tessaly_library(tessaly_dictation
  DIRS src/dictation
  DEPS tessaly_shell tessaly_recognition tessaly_engine tessaly_devices tessaly_store tessaly_cloud
    tessaly_platform tessaly_common)
tessaly_test(tessaly_dictation_tests
  DIRS tests/dictation
  DEPS tessaly_dictation tessaly_platform_linux)
# The whole dictation on a real sound server counts the cues it hears on the output as they
# play: on a machine busy with the rest of the suite the server's playback can stall inside a
# cue and split it in two, so this one runs with nothing beside it. The properties are set once
# ctest has read the discovered tests.
if(TESSALY_TESTS)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/dictation_serial_tests.cmake CONTENT [[
set_tests_properties(DictationOnPulse.SpeechIsRecognisedWhileSpokenAndTheOutputIsQuietMeanwhile
  PROPERTIES RUN_SERIAL TRUE)
]])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_BINARY_DIR}/dictation_serial_tests.cmake)
endif()

# Pasting into real applications under a private X server and session bus with AT-SPI: a GTK
# text field of our own and xterm; a whole dictation also on a private PulseAudio daemon. One test process per test, one at a time.
if(TESSALY_TESTS)
  add_executable(tessaly_text_field ${CMAKE_SOURCE_DIR}/tests/helpers/text_field.cpp)
  tessaly_target(tessaly_text_field)
  target_link_libraries(tessaly_text_field PRIVATE PkgConfig::GTK3)
  add_executable(tessaly_dictation_display_tests
    ${CMAKE_SOURCE_DIR}/tests/dictation/display/paste_display_test.cpp)
  tessaly_target(tessaly_dictation_display_tests)
  pkg_check_modules(DICTATION_TEST_X11 REQUIRED IMPORTED_TARGET x11 xtst)
  # The desktop paster is chosen by the application's setup, so its tests link that.
  target_link_libraries(tessaly_dictation_display_tests PRIVATE tessaly_dictation tessaly_app
    tessaly_test_support PkgConfig::GTK3 PkgConfig::DICTATION_TEST_X11 GTest::gtest
    GTest::gtest_main)
  target_compile_definitions(tessaly_dictation_display_tests PRIVATE
    TESSALY_TEXT_FIELD="$<TARGET_FILE:tessaly_text_field>")
  add_dependencies(tessaly_dictation_display_tests tessaly_text_field)
  foreach(name
      DesktopPaste.IntoAGtkFieldWithTheClipboardPutBack
      DesktopPaste.AClipboardChangedByAnotherProgramIsLeftAsItIs
      DesktopPaste.AWriteThatGaveUpIsNotMadeLater
      DesktopPaste.RichTextOffersHtmlAndPlainText
      DesktopPaste.APasswordFieldIsKnownAndLeftWithoutTheText
      DesktopPaste.AnXtermGetsOneLine
      DesktopPaste.InAWaylandSessionOnlyTheManagersActiveWindowNamesTheProgram
      DesktopPaste.InAWaylandSessionKeysGoThroughTheRemoteInputServiceWhenItAnswers
      DesktopBarClick.TheFieldGetsItsFocusBack
      DesktopShortcuts.AnXTestChordPressesAndReleasesAndATakenOneIsRefused
      DesktopDictation.AHeldShortcutEndsInTheFocusedField
      DesktopDictation.AHandsFreeDictationEndedByTheShortcutGoesIntoTheField
      DesktopPaste.NoChordGoesIntoTheShortcutsGrab
      DesktopFocus.OurOwnWindowIsReadOnGtksThread
      DesktopCorrections.AnEditAfterAPasteIsAskedAddedAndUsedNextTime
      DesktopPolish.TheShortcutRewritesTheLastDictationAndTheCardUndoesIt
      DesktopPolish.TheSelectionIsPolishedInPlaceAndASecondPressUndoesIt
      DesktopPolish.AnUndoAfterTheUserTypedOnSendsNothing)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/support/on_private_bus.sh
        $<TARGET_FILE:tessaly_dictation_display_tests> --gtest_filter=${name})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT 120 RESOURCE_LOCK display
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;GDK_BACKEND=x11;TESSALY_SOURCE_DIR=${CMAKE_SOURCE_DIR};TESSALY_SILERO_MODEL=${TESSALY_SILERO_MODEL};TZ=UTC")
  endforeach()
  # The paster the application builds, over the display's own parts.
  add_test(NAME DesktopPaste.TheRestoreDelayComesFromTheEnvironment
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/on_private_bus.sh
      $<TARGET_FILE:tessaly_dictation_display_tests>
      --gtest_filter=DesktopPaste.TheRestoreDelayComesFromTheEnvironment)
  set_tests_properties(DesktopPaste.TheRestoreDelayComesFromTheEnvironment PROPERTIES
    TIMEOUT 120 RESOURCE_LOCK display
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;GDK_BACKEND=x11")
endif()

# Press to finished text beside the recogniser's own time (our overhead as a ratio).
tessaly_bench(tessaly_dictation_bench SOURCES bench/dictation_bench.cpp DEPS tessaly_dictation
  OWN_MAIN)
