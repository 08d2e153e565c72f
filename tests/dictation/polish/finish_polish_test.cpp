// A whole dictation through the controller with the local polish filled in: the pasted text is
// tidied and styled for the application in front, and a snippet's trigger pastes its text.
#include "src/dictation/polish/local_polish.h"
#include "src/dictation/style/style.h"
#include "tests/dictation/fixtures.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace tessaly::dictation {
namespace {

using namespace std::chrono_literals;
namespace ev = dictation::dictation_event;

// The styles as the command and the start-up hand them to the controller.
nlohmann::json styles(const char *json) {
  return style::styles_to_json(*style::styles_from_value(nlohmann::json::parse(json)));
}

// `chosen` null: no styles were ever sent.
std::vector<std::string> dictate(const char *exe, const char *heard, const nlohmann::json &chosen,
                                 const nlohmann::json &snippets = nlohmann::json::array()) {
  testing::ControllerRig rig;
  rig.exe = exe;
  rig.before_caret = std::nullopt;
  rig.adjust = [](ControllerDeps &deps) { polish::use_local_polish(deps.finish); };
  rig.build();
  rig.ready();
  if (!chosen.is_null()) rig.send(ev::SetStyles{chosen});
  rig.send(ev::SetSnippets{snippets});
  rig.model->set_fallback(heard);
  rig.send(ev::ShortcutDown{});
  rig.speak(400ms);
  rig.send(ev::ShortcutUp{});
  return rig.pasted;
}

TEST(DictationLocalPolish, PastedTextIsTidiedAndStyledForTheApplication) {
  const auto chosen = styles(R"({"workChat": "casual", "email": "formal"})");
  const char *heard = "um, the the deploy is Tuesday, I mean Wednesday.";
  EXPECT_EQ(dictate("slack", heard, chosen), std::vector<std::string>{"The deploy is Wednesday"});
  EXPECT_EQ(dictate("outlook.exe", "um see you tomorrow", chosen),
            std::vector<std::string>{"See you tomorrow."});
  // No style for other applications: tidied only.
  EXPECT_EQ(dictate("gedit", heard, chosen), std::vector<std::string>{"The deploy is Wednesday."});

  // Before the user chooses any style the text is only tidied, and nothing is complained of.
  tessaly::testing::LogCapture log;
  EXPECT_EQ(dictate("slack", heard, nullptr), std::vector<std::string>{"The deploy is Wednesday."});
  for (const auto &line : log.messages())
    EXPECT_EQ(line.find("styles not applied"), std::string::npos) << line;
}

TEST(DictationLocalPolish, ASnippetTriggerPastesTheSnippetAsStored) {
  const auto snippets = nlohmann::json::parse(R"([{"trigger": "my address", "text": "first"},
      {"trigger": "My-Address", "text": "12 Long Road\nLeeds"}])");
  EXPECT_EQ(dictate("outlook.exe", "Um, my address!", styles(R"({"email": "formal"})"), snippets),
            std::vector<std::string>{"12 Long Road\nLeeds"});
}

} // namespace
} // namespace tessaly::dictation
