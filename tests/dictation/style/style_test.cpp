// Dictation styles per application: the contexts, the transforms and the JSON forms.
#include "src/dictation/style/style.h"

#include <gtest/gtest.h>

namespace tessaly::dictation::style {
namespace {

using S = DictationStyle;

// The enum value is the array index, so each context's value must stay below the length of Styles.
// The other slots stay as in kNoStyles, so a changed text can come only from the chosen context.
Styles only(StyleContext context, DictationStyle style) {
  Styles styles = kNoStyles;
  styles[static_cast<std::size_t>(context)] = style;
  return styles;
}

TEST(DictationStyles, TheApplicationsContextChoosesTheStyle) {
  struct Case {
    Styles styles;
    std::optional<std::string> exe;
    const char *in;
    const char *out;
  };
  // The slots run messages, workChat, email, other, as the JSON test below shows. So outlook.exe
  // gets Formal, slack.exe Casual, and notepad.exe or no executable VeryCasual.
  const Styles every = {S::Casual, S::Casual, S::Formal, S::VeryCasual};
  const Case cases[] = {
      {kNoStyles, "outlook.exe", "see you tomorrow", "see you tomorrow"},
      {every, "outlook.exe", "see you tomorrow", "See you tomorrow."},
      {every, "outlook.exe", "Is it done?", "Is it done?"},
      {every, "slack.exe", "Sounds good.", "Sounds good"},
      {every, "slack.exe", "Sounds good..", "Sounds good."},
      {every, "Teams.exe", "Sounds good.", "Sounds good"},
      {every, "notepad.exe", "Yes. Sure. I'm in. OpenAI it is. I agree.",
       "yes. sure. I'm in. OpenAI it is. I agree"},
      {every, std::nullopt, "Fine.", "fine"},
      {every, "outlook.exe", "first part\n\nsecond part", "First part.\n\nSecond part."},
      {every, "outlook.exe", "line one\nline two", "Line one\nline two."},
      {every, "outlook.exe", "", ""},
      // Linux process names of the same applications.
      {every, "slack", "Sounds good.", "Sounds good"},
      {every, "teams-for-linux", "Sounds good.", "Sounds good"},
      {every, "signal-desktop", "Sounds good.", "Sounds good"},
      {every, "thunderbird", "Fine.", "fine"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(apply_app_style(c.styles, std::nullopt, c.exe, c.in), c.out)
        << c.in << " in " << c.exe.value_or("(none)");
}

TEST(DictationStyles, AnIdentifierWinsOverTheExecutable) {
  // Only Email has a style, so "Hi." proves that the identifier decided: slack.exe would lead to
  // the unset WorkChat slot and leave "hi" alone.
  const Styles styles = only(StyleContext::Email, S::Formal);
  EXPECT_EQ(apply_app_style(styles, std::string("com.apple.mail"), std::string("slack.exe"), "hi"),
            "Hi.");
  // With a capital M the identifier no longer matches, and the lookup goes on to the executable.
  EXPECT_EQ(app_context(std::string("com.apple.Mail"), std::string("slack.exe")),
            StyleContext::WorkChat);
  EXPECT_EQ(app_context(std::nullopt, std::string("discord")), StyleContext::Messages);
}

TEST(DictationStyles, ParagraphTransforms) {
  EXPECT_EQ(apply_dictation_style("", S::Formal), "");
  // The first letter takes two bytes in UTF-8, so it must be raised as a whole character.
  EXPECT_EQ(apply_dictation_style("ärger!", S::Formal), "Ärger!");
  EXPECT_EQ(apply_dictation_style("", S::VeryCasual), "");
  EXPECT_EQ(apply_dictation_style("Hello? I'll go! Then.", S::VeryCasual), "hello? I'll go! then");
  EXPECT_EQ(apply_dictation_style("Left as is.", S::NotSet), "Left as is.");
}

TEST(DictationStyles, ReadFromJson) {
  // A style may be a bare string or a map with one key and a null value. The unknown key "chat" is
  // skipped although its value is no style, and the absent workChat reads as not set.
  const auto read =
      styles_from_value(nlohmann::json::parse(R"({"messages": "casual", "email": {"formal": null},
                                                  "other": null, "chat": 42})"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (Styles{S::Casual, S::NotSet, S::Formal, S::NotSet}));
  // The sequence form goes by position, and slots past its end stay unset.
  EXPECT_EQ(*styles_from_value(nlohmann::json::parse(R"(["veryCasual", null])")),
            (Styles{S::VeryCasual, S::NotSet, S::NotSet, S::NotSet}));
  EXPECT_EQ(styles_to_json(*read), nlohmann::json::parse(R"({"messages": "casual",
            "workChat": null, "email": "formal", "other": null})"));

  struct Bad {
    const char *json;
    const char *error;
  };
  const Bad bad[] = {
      {R"({"email": "fancy"})", "unknown variant `fancy`, expected one of `formal`, `casual`, "
                                "`veryCasual`"},
      {R"({"email": 3})", "invalid type: number, expected string or map"},
      {R"({"email": {}})", "invalid length 0, expected map with a single key"},
      {R"({"email": {"formal": null, "casual": null}})",
       "invalid length 2, expected map with a single key"},
      {R"({"email": {"formal": 1}})", "invalid type: number, expected unit"},
      {R"([null, null, null, null, null])", "invalid length 5, expected at most 4 styles"},
      {R"("formal")", "invalid type: string, expected a map or a sequence of styles"},
  };
  for (const auto &b : bad) {
    const auto styles = styles_from_value(nlohmann::json::parse(b.json));
    ASSERT_FALSE(styles) << b.json;
    EXPECT_EQ(styles.error().message, b.error) << b.json;
  }
  EXPECT_EQ(parse_style_context("workChat"), 1u);
  // An unknown name gives 4, one past the last slot, so the result must be checked before it
  // indexes Styles.
  EXPECT_EQ(parse_style_context("work_chat"), 4u);
  EXPECT_EQ(*style_from_arg(nullptr), S::NotSet);
}

} // namespace
} // namespace tessaly::dictation::style
