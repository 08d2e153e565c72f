// Gathering and sending the dictated-word count: see word_count.h.
#include "src/app/word_count.h"

#include "src/cloud/api/http_client.h"
#include "src/common/log.h"
#include "src/dictation/base/history_write.h"

#include <nlohmann/json.hpp>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

} // namespace

void add_dictated_words(UnreportedWords &words, std::string_view text) {
  const std::int64_t counted = dictation::word_count(text);
  // The count is signed, so this test also keeps a negative value from turning into a huge
  // unsigned one.
  if (counted > 0) words.count += static_cast<std::uint64_t>(counted);
}

void report_word_count(const cloud::api::Api &api, UnreportedWords &words) {
  // Takes the count and zeroes it in one atomic step, so words added while the request runs stay
  // for the next report.
  const std::uint64_t taken = words.count.exchange(0);
  if (taken == 0) return;
  auto sent = cloud::api::send_api_request(api, {.method = cloud::api::HttpMethod::Post,
                                                 .path = "/v1/usage/words",
                                                 .body = nlohmann::json{{"wordsCounted", taken}}});
  if (sent) return;
  // Added back rather than stored: with 10 taken and 3 more dictated during the request, the count
  // becomes 13.
  words.count += taken;
  logger.warn("word count: not sent, kept for the next try: {}",
              sent.error().status == 0 ? std::string("no answer")
                                       : cloud::api::status_text(sent.error().status));
}

} // namespace tessaly::app
