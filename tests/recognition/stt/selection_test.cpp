// The back-end choice: the language, flag and hardware table, the start-up rules over the two
// files, and the two commands with their files, events and wake-ups.
#include "src/recognition/stt/selection.h"

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace tessaly::recognition::stt {
namespace {

using engine::Engine;
using engine::HardwareClass;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Follows the engine choice from its pure rule to its stored state. current_engine decides from
// flag, hardware and language; load_selection feeds it from the voice-language and stt-flag files
// in one folder; set_voice_language and set_stt_flag then change the files and the choice in
// memory together. Whoever waits on the engine watches a version number, so the tests check when
// it rises as well as which engine results. The system language matters where the stored language
// is "auto".
TEST(CurrentEngine, ByLanguageFlagAndHardware) {
  struct Case {
    std::string language;
    std::optional<std::string> flag;
    HardwareClass hardware;
    Engine expected;
  };
  // Japanese and Cantonese get a Whisper engine with or without the flag, and the hardware picks
  // its size. For the other languages it takes both the exact flag "whisper" and hardware other
  // than CpuOnly to leave Parakeet.
  const std::vector<Case> cases = {
      {"fr", std::nullopt, HardwareClass::Gpu, Engine::Parakeet},
      {"fr", "whisper", HardwareClass::Gpu, Engine::WhisperTurbo},
      {"en", "whisper", HardwareClass::AppleSilicon, Engine::WhisperTurbo},
      {"ja", std::nullopt, HardwareClass::Gpu, Engine::WhisperTurbo},
      {"ja", std::nullopt, HardwareClass::CpuOnly, Engine::WhisperSmall},
      {"ja", "whisper", HardwareClass::CpuOnly, Engine::WhisperSmall},
      {"fr", "whisper", HardwareClass::CpuOnly, Engine::Parakeet},
      {"uk", std::nullopt, HardwareClass::CpuOnly, Engine::Parakeet},
      {"xx", std::nullopt, HardwareClass::Gpu, Engine::Parakeet}, // in no list
      {"xx", "whisper", HardwareClass::Gpu, Engine::WhisperTurbo},
      {"fr", "whisper\n", HardwareClass::Gpu, Engine::Parakeet}, // the flag is exact
      {"fr", "", HardwareClass::Gpu, Engine::Parakeet},
      {"yue", std::nullopt, HardwareClass::Gpu, Engine::WhisperTurbo},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.language + "/" + c.flag.value_or("-"));
    EXPECT_EQ(current_engine(c.flag, c.hardware, c.language), c.expected);
  }
}

// The part before the region is kept and lowercased if it has two letters. The three-letter fil is
// not shortened to fi, which would be another language, but becomes en.
TEST(SystemLanguage, TwoLetterCodesOnly) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"en-US", "en"},      {"pt-BR", "pt"}, {"de_DE.UTF-8", "de"}, {"FR", "fr"}, {"fil-PH", "en"},
      {std::nullopt, "en"}, {"", "en"},
  };
  for (const auto &[display, code] : cases)
    EXPECT_EQ(system_language_from(display), code);

  // LANGUAGE holds a list separated by colons, and its first entry is taken.
  testing::ScopedEnv language("LANGUAGE", "pt_BR:en");
  EXPECT_EQ(preferred_display_language(), "pt_BR");
  // With LANGUAGE unset the search goes on to the locale variables. LC_ALL is set to "C", which
  // names no language, so it is passed over and LANG answers.
  testing::ScopedEnv none("LANGUAGE", std::nullopt), all("LC_ALL", "C"),
      messages("LC_MESSAGES", std::nullopt), lang("LANG", "sv_SE.UTF-8");
  // The value comes back raw, with region and encoding; reducing it to a code is left to
  // system_language_from.
  EXPECT_EQ(preferred_display_language(), "sv_SE.UTF-8");
}

// The stored text must match a supported code or "auto" exactly, so "de\n" gives en. A missing,
// unknown or unreadable language also gives en and not the system language, as the first row shows
// with de.
TEST(LoadSelection, StartUpRulesForTheTwoFiles) {
  struct Case {
    std::optional<std::string> voice_language; // file content; none: no file
    std::optional<std::string> stt_flag;
    std::string system_language;
    std::string language;
    Engine engine;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "de", "en", Engine::Parakeet},
      {"de", std::nullopt, "en", "de", Engine::Parakeet},
      {"de\n", std::nullopt, "de", "en", Engine::Parakeet},
      {"auto", std::nullopt, "pt", "pt", Engine::Parakeet},
      {"auto", std::nullopt, "en", "en", Engine::Parakeet}, // fil-PH resolved to en
      {"ja", std::nullopt, "en", "ja", Engine::WhisperTurbo},
      {"xx", std::nullopt, "en", "en", Engine::Parakeet},
      {"\xff", std::nullopt, "en", "en", Engine::Parakeet}, // not UTF-8: unreadable
      {"en", "whisper", "en", "en", Engine::WhisperTurbo},
      {"en", "whisper\n", "en", "en", Engine::Parakeet},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.voice_language.value_or("(none)") + "/" + c.stt_flag.value_or("(none)"));
    TempDir dir;
    // The file is written only if the row has content, which keeps a missing file distinct from an
    // empty one.
    if (c.voice_language) write_file(dir / "voice-language", *c.voice_language);
    if (c.stt_flag) write_file(dir / "stt-flag", *c.stt_flag);
    const auto selection = load_selection(dir.path(), HardwareClass::Gpu, c.system_language);
    EXPECT_EQ(selected_language(*selection), c.language);
    EXPECT_EQ(selection->current(), c.engine);
    // The system language is kept even when this start did not use it, because a later switch to
    // "auto" resolves to it.
    EXPECT_EQ(selection->system_language, c.system_language);
    // Both paths are set even if the files do not exist yet, since the commands create them there.
    EXPECT_EQ(selection->stt_flag_path, dir / "stt-flag");
    EXPECT_EQ(selection->voice_language_path, dir / "voice-language");
  }
}

TEST(SetVoiceLanguage, StoresWhatWasChosenAndResolvesAuto) {
  TempDir dir;
  const auto selection = load_selection(dir.path(), HardwareClass::Gpu, "pt");
  std::vector<std::string> sent;
  const auto send = [&](const std::string &code) { sent.push_back(code); };

  // The file keeps the word "auto" while the memory and the callback get the resolved "pt". A
  // later start can thus follow a changed system language.
  ASSERT_TRUE(set_voice_language(*selection, "auto", send));
  EXPECT_EQ(read_file(dir / "voice-language"), "auto");
  EXPECT_EQ(selected_language(*selection), "pt");
  EXPECT_EQ(sent, std::vector<std::string>{"pt"});

  // The code is checked before anything is touched, so a refusal leaves the file, the language and
  // the callback's list as they were.
  auto refused = set_voice_language(*selection, "xx", send);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "unsupported language xx");
  EXPECT_EQ(read_file(dir / "voice-language"), "auto");
  EXPECT_EQ(selected_language(*selection), "pt");
  EXPECT_EQ(sent.size(), 1u);

  // A change of engine raises the version once; staying on it does not.
  const auto version = selection->engine->version();
  ASSERT_TRUE(set_voice_language(*selection, "ja", send));
  EXPECT_EQ(selection->current(), Engine::WhisperTurbo);
  EXPECT_EQ(selection->engine->version(), version + 1);
  // Korean needs the same WhisperTurbo as Japanese, so the language changes but nobody waiting on
  // the engine is woken.
  ASSERT_TRUE(set_voice_language(*selection, "ko", send));
  EXPECT_EQ(selection->engine->version(), version + 1);
  // A dictation controller that is gone is no failure.
  EXPECT_TRUE(set_voice_language(*selection, "de", nullptr));
  EXPECT_EQ(selection->current(), Engine::Parakeet);
}

TEST(SetSttFlag, AnswersTheEngineAndWakesWhenTheFileIsNew) {
  TempDir dir;
  const auto selection = load_selection(dir.path(), HardwareClass::Gpu, "en");
  auto version = selection->engine->version();

  // This call both creates the file and changes the engine, yet the version rises by one, not two.
  // The JSON library sorts object keys, which makes the dumped text stable.
  EXPECT_EQ(set_stt_flag(*selection, "whisper").dump(),
            R"({"engine":"whisper-turbo","hardware_class":"gpu"})");
  EXPECT_EQ(selection->engine->version(), ++version);

  EXPECT_EQ(set_stt_flag(*selection, std::nullopt).dump(),
            R"({"engine":"parakeet","hardware_class":"gpu"})");
  // Clearing the flag empties the file instead of removing it, so the next call does not count as
  // a new file.
  EXPECT_EQ(read_file(dir / "stt-flag"), "");
  EXPECT_EQ(selection->engine->version(), ++version);

  // The file exists now and the engine stays: nobody is woken.
  set_stt_flag(*selection, "other");
  EXPECT_EQ(selection->engine->version(), version);

  // A new file wakes the waiters even when the engine stays the same.
  std::filesystem::remove(dir / "stt-flag");
  set_stt_flag(*selection, "other");
  EXPECT_EQ(selection->engine->version(), ++version);

  // The answer names the engine really chosen: on CpuOnly the flag is stored but English stays on
  // Parakeet.
  const auto cpu = load_selection(dir.path(), HardwareClass::CpuOnly, "en");
  EXPECT_EQ(set_stt_flag(*cpu, "whisper").dump(),
            R"({"engine":"parakeet","hardware_class":"cpu_only"})");
}

TEST(SelectionCommands, AFileThatCannotBeWrittenStillChangesTheChoice) {
  TempDir dir;
  // A plain file stands where the folder should be, so reads and writes below it fail whatever the
  // user's permissions are. Loading treats that like missing files and starts with English.
  write_file(dir / "not-a-folder", "x");
  const auto selection = load_selection(dir / "not-a-folder", HardwareClass::Gpu, "en");
  testing::LogCapture log;
  ASSERT_TRUE(set_voice_language(*selection, "ja", nullptr));
  EXPECT_EQ(selection->current(), Engine::WhisperTurbo);
  // The answer rests on the language held in memory, since neither file could be stored.
  EXPECT_EQ(set_stt_flag(*selection, "whisper")["engine"], "whisper-turbo");
  const auto warnings = log.messages(LogLevel::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  // Only the start of the warning is compared, because the reason after it comes from the system.
  EXPECT_TRUE(warnings[0].starts_with("stt: could not save language: ")) << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("stt: could not save flag: ")) << warnings[1];
}

} // namespace
} // namespace tessaly::recognition::stt
