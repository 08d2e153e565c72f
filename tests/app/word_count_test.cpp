// The dictated-word count against a loopback cloud: what gathered is sent once with the bearer
// token, a failed send keeps it for the next try, and nothing is sent when no word gathered.
#include "src/app/word_count.h"

#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tessaly::app {
namespace {

using nlohmann::json;

std::shared_ptr<cloud::api::Api> signed_in_api(const std::string &base_url) {
  auto api = std::make_shared<cloud::api::Api>(*cloud::api::new_api_at(base_url, ""));
  api->access_token = [] { return Result<std::string, cloud::api::TokenUnavailable>("token-1"); };
  return api;
}

TEST(WordCount, GatheredWordsAreSentOnceAndAFailedSendKeepsThemForTheNextTry) {
  testing::LogCapture log;
  testing::TestHttpServer cloud;
  testing::ScriptedReply unavailable;
  unavailable.status = 503;
  unavailable.body = "{}";
  testing::ScriptedReply accepted;
  accepted.body = "{}";
  cloud.reply_sequence("POST", "/v1/usage/words", {unavailable, accepted});
  auto api = signed_in_api(cloud.base_url());
  UnreportedWords words;

  report_word_count(*api, words); // nothing gathered: nothing sent
  EXPECT_TRUE(cloud.requests().empty());

  add_dictated_words(words, "send the  draft\ttoday");
  add_dictated_words(words, "   ");
  add_dictated_words(words, "thanks");
  report_word_count(*api, words); // the cloud fails: the five words stay
  EXPECT_EQ(words.count.load(), 5u);
  EXPECT_TRUE(log.contains("word count: not sent, kept for the next try: "));

  report_word_count(*api, words);
  EXPECT_EQ(words.count.load(), 0u);
  const auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto &request : requests) {
    EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(json::parse(request.body), json({{"wordsCounted", 5}}));
  }

  report_word_count(*api, words); // all reported: nothing more
  EXPECT_EQ(cloud.requests().size(), 2u);
}

} // namespace
} // namespace tessaly::app
