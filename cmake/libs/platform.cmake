# Interfaces to the operating system and their scriptable fakes (src/platform), apart from the
# Linux backends (src/platform/linux), which only the desktop half links: a library that uses
# an interface links neither GTK nor PulseAudio nor X11.
tessaly_library(tessaly_platform DIRS src/platform EXCLUDE src/platform/linux DEPS tessaly_common)
tessaly_library(tessaly_platform_linux DIRS src/platform/linux DEPS tessaly_platform tessaly_common)
tessaly_test(tessaly_platform_tests DIRS tests/platform DEPS tessaly_platform_linux)
# Desktop notifications through libnotify.
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
target_link_libraries(tessaly_platform_linux PRIVATE PkgConfig::LIBNOTIFY)
# The sound system through libpulse (also PipeWire's PulseAudio server).
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse libpulse-simple)
target_link_libraries(tessaly_platform_linux PRIVATE PkgConfig::LIBPULSE)
# GLib's log writer, routed into ours.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
# The screenshot portal's answer file is read with gdk-pixbuf.
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
target_link_libraries(tessaly_platform_linux PRIVATE PkgConfig::GDK_PIXBUF)
target_link_libraries(tessaly_platform_linux PRIVATE PkgConfig::GLIB)
if(TARGET tessaly_platform_tests)
  target_link_libraries(tessaly_platform_tests PRIVATE PkgConfig::GLIB)
endif()
# The credential store on the Secret Service.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(tessaly_platform_linux PRIVATE PkgConfig::LIBSECRET)
# Wake notices from logind on the system bus; the focused element on the accessibility bus.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(tessaly_platform_linux PRIVATE PkgConfig::GIO)
# The clipboard through GTK.
pkg_check_modules(PLATFORM_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
target_link_libraries(tessaly_platform_linux PRIVATE PkgConfig::PLATFORM_GTK3)
# The tray icon as a StatusNotifierItem through Ayatana AppIndicator.
pkg_check_modules(AYATANA_APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
target_link_libraries(tessaly_platform_linux PRIVATE PkgConfig::AYATANA_APPINDICATOR)
# Key grabs, key chords, the foreground window and the pointer watch through X11, XTest,
# XInput 2 and RandR; window shapes through the Shape extension.
pkg_check_modules(PLATFORM_X11 REQUIRED IMPORTED_TARGET x11 xtst xi xrandr xext)
target_link_libraries(tessaly_platform_linux PRIVATE PkgConfig::PLATFORM_X11)
# The clipboard after our process has exited, under a private X server with a stand-in
# clipboard manager: our clipboard in a process of its own, the manager in another.
if(TESSALY_TESTS)
  add_executable(tessaly_clipboard_owner ${CMAKE_SOURCE_DIR}/tests/helpers/clipboard_owner.cpp)
  tessaly_target(tessaly_clipboard_owner)
  target_link_libraries(tessaly_clipboard_owner PRIVATE tessaly_platform_linux PkgConfig::PLATFORM_GTK3)
  add_executable(tessaly_clipboard_manager
    ${CMAKE_SOURCE_DIR}/tests/helpers/clipboard_manager.cpp)
  tessaly_target(tessaly_clipboard_manager)
  target_link_libraries(tessaly_clipboard_manager PRIVATE PkgConfig::PLATFORM_X11)
  add_executable(tessaly_platform_display_tests
    ${CMAKE_SOURCE_DIR}/tests/platform/display/clipboard_exit_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/display/pointer_watch_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/display/hotkeys_display_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/display/screen_capture_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/display/portal_screenshot_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/display/portal_keyboard_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/display/wayland_clipboard_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/display/atspi_cache_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/display/x11_desktop_windows_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/display/wayland_session_test.cpp)
  tessaly_target(tessaly_platform_display_tests)
  target_link_libraries(tessaly_platform_display_tests PRIVATE tessaly_platform_linux
    tessaly_test_support PkgConfig::PLATFORM_GTK3 PkgConfig::PLATFORM_X11 PkgConfig::GIO
    PkgConfig::GDK_PIXBUF GTest::gtest GTest::gtest_main)
  target_compile_definitions(tessaly_platform_display_tests PRIVATE
    TESSALY_CLIPBOARD_OWNER="$<TARGET_FILE:tessaly_clipboard_owner>"
    TESSALY_CLIPBOARD_MANAGER="$<TARGET_FILE:tessaly_clipboard_manager>"
    TESSALY_EXECUTABLE="$<TARGET_FILE:tessaly>")
  add_dependencies(tessaly_platform_display_tests tessaly_clipboard_owner
    tessaly_clipboard_manager tessaly)
  foreach(name ClipboardAtExit.TheUsersContentIsHandedToTheClipboardManager
      ClipboardAtExit.WithoutAManagerOurKeeperServesTheUsersTextAndPicture
      X11PointerWatch.TellsFollowedMotionAndWorkAreaChanges
      X11Hotkeys.TheThreadSleepsUntilAKeyComesAndAShortcutIsStillHeard
      X11ScreenCapture.ReadsTheRootWindowThroughSharedMemoryAndWithGetImage
      X11DesktopWindows.ListsMappedTitledWindowsAndMovesThemWithoutAWindowManager
      X11DesktopWindows.FollowsTheWindowManagersListFramesAndRequests)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_display.sh
        $<TARGET_FILE:tessaly_platform_display_tests> --gtest_filter=${name})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT 120 RESOURCE_LOCK display
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;NO_AT_BRIDGE=1;GDK_BACKEND=x11")
  endforeach()
  # The primary monitor's part of the screen: Xorg with the dummy driver, which has the outputs.
  add_test(NAME X11ScreenCapture.TakesOnlyThePrimaryMonitor
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_two_monitors.sh
      $<TARGET_FILE:tessaly_platform_display_tests>
      --gtest_filter=X11ScreenCapture.TakesOnlyThePrimaryMonitor)
  set_tests_properties(X11ScreenCapture.TakesOnlyThePrimaryMonitor PROPERTIES
    TIMEOUT 120 RESOURCE_LOCK display
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0")

  # The screenshot portal and an accessible application on a private session bus of their own.
  foreach(name PortalScreenshot.AsksThePortalAndReadsThePictureItNames
      PortalScreenshot.ACancelNoAnswerOrNoPortalIsAFailureThatSaysWhich
      PortalScreenshot.AFileThatIsNotAPictureIsNamedInTheFailure
      PortalKeyboard.AsksConsentOnceAndKeepsTheRestoreTokenForTheNextStart
      PortalKeyboard.SendsThePasteChordAndTypesTextAsKeySymbols
      PortalKeyboard.TextKeySymbolsCoverLineBreaksTabsAndControlCharacters
      PortalKeyboard.ARequestNeverAnsweredIsAbandonedAndSaysWhich
      PortalKeyboard.ASessionClosedMidChordReleasesTheHeldKeysAndTheNextChordAsksAgain
      AtspiUiTree.AnApplicationsCacheGivesTheSameTreeInOneCall)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/support/on_private_bus.sh
        $<TARGET_FILE:tessaly_platform_display_tests> --gtest_filter=${name})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT 120 RESOURCE_LOCK display
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;NO_AT_BRIDGE=1;GDK_BACKEND=x11")
  endforeach()
  # A private headless Wayland session (weston); GTK picks its Wayland backend there.
  foreach(name WaylandSession.AGtkTextFieldIsANativeWaylandClient
      WaylandClipboard.AWriteWhileNoneOfOurWindowsHasTheFocusIsRefused)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_weston.sh
        $<TARGET_FILE:tessaly_platform_display_tests> --gtest_filter=${name})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT 120
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;NO_AT_BRIDGE=1")
  endforeach()
endif()
