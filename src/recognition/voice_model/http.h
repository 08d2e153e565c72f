// The download host's requests on the program's HTTP client: plain GETs read whole into memory
// and streamed GETs handed over chunk by chunk. Connecting may take 15 s and a response may pause
// 30 s between data; there is no overall limit, since model files are large. A client can be
// cancelled from another thread, which stops a transfer where it stands.
#pragma once

#include "src/cloud/api/http_client.h"
#include "src/common/result.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::voice_model {

struct HttpClientOptions {
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds read_timeout{30};
};

class HttpClient {
public:
  explicit HttpClient(HttpClientOptions options = {}, std::function<bool()> cancelled = {});

  // One GET; a status from 400 to 599 is an error. Every error is the client's message.
  Result<std::string> fetch_bytes(const std::string &url) const;

  // One GET with extra headers. `on_start` receives the status of a successful response
  // before any body chunk (also for an empty body); each chunk then goes to `on_chunk`. An
  // error from either stops the transfer and is returned as it stands.
  Status stream(const std::string &url, const std::vector<api::Header> &headers,
                const std::function<Status(long status)> &on_start,
                const std::function<Status(std::string_view chunk)> &on_chunk) const;

  bool cancelled() const { return cancelled_ && cancelled_(); }

private:
  HttpClientOptions options_;
  std::function<bool()> cancelled_;
  Result<api::HttpClient> client_; // an error when libcurl could not be set up
};

} // namespace tessaly::voice_model
