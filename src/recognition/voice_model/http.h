// The download host's requests on the program's HTTP client: plain GETs read whole into memory
// (up to a bound the caller gives) and streamed GETs handed over chunk by chunk. Connecting may
// take 15 s and a response may pause 30 s between data; there is no overall limit, since model
// files and update packages are large. Only https addresses are asked, and plain http to this
// machine. A client can be cancelled from another thread, which stops a transfer where it
// stands.
#pragma once

#include "src/cloud/api/http_client.h"
#include "src/common/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::recognition::voice_model {

// A manifest, of the voice models or of the updates, names a few files: a longer answer is no
// manifest.
inline constexpr std::size_t kMostManifestBytes = std::size_t{1} << 20;

struct HttpClientOptions {
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds read_timeout{30};
};

class HttpClient {
public:
  explicit HttpClient(HttpClientOptions options = {}, std::function<bool()> cancelled = {});

  // One GET; a status from 400 to 599 is an error, and so is a body longer than `most_bytes`.
  // Every error is the client's message.
  Result<std::string> fetch_bytes(const std::string &url, std::size_t most_bytes) const;

  // One GET with extra headers. `on_start` receives the status of a successful response
  // before any body chunk (also for an empty body); each chunk then goes to `on_chunk`. An
  // error from either stops the transfer and is returned as it stands. A status from 400 to 599
  // is also put in `refused`, when given.
  Status stream(const std::string &url, const std::vector<cloud::api::Header> &headers,
                const std::function<Status(long status)> &on_start,
                const std::function<Status(std::string_view chunk)> &on_chunk,
                long *refused = nullptr) const;

  bool cancelled() const { return cancelled_ && cancelled_(); }

private:
  HttpClientOptions options_;
  std::function<bool()> cancelled_;
  Result<cloud::api::HttpClient> client_; // an error when libcurl could not be set up
};

} // namespace tessaly::recognition::voice_model
