# Dictation: the controller, pasting with the clipboard kept, the history writes, the personal
# dictionary, the styles and polish, learned corrections and the voice shortcuts.
tessaly_library(tessaly_dictation
  DIRS src/dictation src/polish src/polish_changes src/style src/dictionary src/corrections
    src/voice_shortcuts
  DEPS tessaly_store tessaly_cloud tessaly_platform tessaly_common)
tessaly_test(tessaly_dictation_tests
  DIRS tests/dictation tests/voice_shortcuts tests/dictionary
  DEPS tessaly_dictation)
