# Dictation: the controller thread and its events, the voice bar, the dictation microphone,
# recognition of dictated audio, the finishing up to the text, cue sounds and media muting.
tessaly_library(tessaly_dictation DIRS src/dictation
  DEPS tessaly_shell tessaly_speech tessaly_engine tessaly_recording tessaly_store tessaly_cloud
  tessaly_platform tessaly_common)
tessaly_test(tessaly_dictation_tests DIRS tests/dictation DEPS tessaly_dictation)
