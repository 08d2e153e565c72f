# Meeting recording and live transcription: the microphone choice, the recording microphone,
# the system-audio loopback, the output endpoints and their restore after a crash.
tessaly_library(tessaly_recording
  DIRS src/notes src/notes_mic src/system_audio src/mic_choice
  DEPS tessaly_cloud tessaly_platform tessaly_common)
tessaly_test(tessaly_recording_tests
  DIRS tests/notes tests/notes_mic tests/system_audio tests/mic_choice
  DEPS tessaly_recording tessaly_platform)
