// libcurl easy handles, one per request (a client is shared by a setup cycle and its delayed
// re-check, which may run at once). Redirects are followed over HTTP and HTTPS only.
#include "src/recognition/voice_model/http.h"

#include <curl/curl.h>

#include <memory>

namespace tessaly::voice_model {
namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct CurlDeleter {
  void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

struct Transfer {
  CURL *handle = nullptr;
  const std::function<Status(long)> *on_start = nullptr;
  const std::function<Status(std::string_view)> *on_chunk = nullptr;
  const std::function<bool()> *cancelled = nullptr;
  bool started = false;
  long status = 0;
  std::optional<Error> failure; // from a callback, returned as it stands
  bool status_error = false;
};

Status start_body(Transfer &transfer) {
  if (transfer.started) return {};
  transfer.started = true;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &transfer.status);
  if (transfer.status >= 400 && transfer.status <= 599) {
    transfer.status_error = true;
    return fail("status");
  }
  return (*transfer.on_start)(transfer.status);
}

size_t write_body(char *data, size_t size, size_t count, void *user) {
  auto &transfer = *static_cast<Transfer *>(user);
  const size_t length = size * count;
  Status status = start_body(transfer);
  if (status) status = (*transfer.on_chunk)(std::string_view(data, length));
  if (!status) {
    if (!transfer.status_error) transfer.failure = status.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto &transfer = *static_cast<Transfer *>(user);
  return (*transfer.cancelled && (*transfer.cancelled)()) ? 1 : 0;
}

std::string status_message(long status, const std::string &url) {
  return "HTTP status " + std::to_string(status) + " for url (" + url + ")";
}

} // namespace

HttpClient::HttpClient(HttpClientOptions options, std::function<bool()> cancelled)
    : options_(options), cancelled_(std::move(cancelled)) {
  static CurlGlobal global;
}

Result<std::string> HttpClient::fetch_bytes(const std::string &url) const {
  std::string body;
  TRY_VOID(stream(
      url, {}, [](long) -> Status { return {}; },
      [&](std::string_view chunk) -> Status {
        body.append(chunk);
        return {};
      }));
  return body;
}

Status HttpClient::stream(const std::string &url, const std::vector<std::string> &headers,
                          const std::function<Status(long)> &on_start,
                          const std::function<Status(std::string_view)> &on_chunk) const {
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return fail("could not create an HTTP request for url ({})", url);
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const std::string &header : headers) {
    curl_slist *appended = curl_slist_append(header_list.get(), header.c_str());
    if (!appended) return fail("could not add a request header");
    (void)header_list.release();
    header_list.reset(appended);
  }
  Transfer transfer;
  transfer.handle = handle.get();
  transfer.on_start = &on_start;
  transfer.on_chunk = &on_chunk;
  transfer.cancelled = &cancelled_;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL *h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.read_timeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

  const CURLcode code = curl_easy_perform(h);
  if (transfer.failure) return tl::unexpected(*transfer.failure);
  if (transfer.status_error) return fail(status_message(transfer.status, url));
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail("the request was cancelled ({})", url);
  if (code != CURLE_OK) {
    const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    return fail("error sending request for url ({}): {}", url, detail);
  }
  // A response without a body still starts (an empty file is a file).
  if (auto started = start_body(transfer); !started) {
    if (transfer.status_error) return fail(status_message(transfer.status, url));
    return started;
  }
  return {};
}

} // namespace tessaly::voice_model
