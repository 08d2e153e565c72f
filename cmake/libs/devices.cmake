# The audio devices that meetings and dictation share: which microphone to record from, and the
# output endpoints with the record of those a dictation silenced, put back after a crash. Below
# both recording and dictation; above the platform's sound interface and the cloud's metrics,
# which the microphone choice reports to.
tessaly_library(tessaly_devices DIRS src/devices
  DEPS tessaly_cloud tessaly_platform tessaly_common)
tessaly_test(tessaly_devices_tests DIRS tests/devices DEPS tessaly_devices tessaly_platform_linux)

# The killed run of the crash-recovery test: it mutes an output and waits for its end.
if(TARGET tessaly_devices_tests)
  add_executable(tessaly_output_muter ${CMAKE_SOURCE_DIR}/tests/helpers/output_muter.cpp)
  tessaly_target(tessaly_output_muter)
  target_link_libraries(tessaly_output_muter PRIVATE tessaly_devices tessaly_platform_linux)
  add_dependencies(tessaly_devices_tests tessaly_output_muter)
  target_compile_definitions(tessaly_devices_tests PRIVATE
    TESSALY_OUTPUT_MUTER="$<TARGET_FILE:tessaly_output_muter>")
endif()
