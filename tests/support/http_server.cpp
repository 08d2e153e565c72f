#include "tests/support/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tessaly::testing {
namespace {

// Header names compare without regard to case. The size check comes first because std::equal reads
// b for the whole length of a; the casts keep negative chars out of tolower.
bool iequals(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

} // namespace

// Gives an empty string for a missing header as for an empty one; has_header() tells the two
// apart.
std::string RecordedRequest::header(const std::string &name) const {
  for (const auto &[key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::has_header(const std::string &name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto &entry) { return iequals(entry.first, name); });
}

struct TestHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, ReplyHandler> routes; // "METHOD path"
  std::vector<RecordedRequest> recorded;
  bool chunked = false;

  void serve(const httplib::Request &req, httplib::Response &res) {
    RecordedRequest request;
    request.method = req.method;
    request.path = req.path;
    request.target = req.target;
    // When a parameter is repeated, the last value stays.
    for (const auto &[key, value] : req.params)
      request.query[key] = value;
    for (const auto &[key, value] : req.headers) {
      // httplib adds these itself; they were not sent by the client.
      if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
          key == "LOCAL_PORT")
        continue;
      request.headers.emplace(key, value);
    }
    request.body = req.body;

    // The handler is copied under the lock and called after its release, so it may take its time
    // or call back into the test server without blocking other requests or deadlocking.
    ReplyHandler handler;
    bool send_chunked = false;
    {
      std::lock_guard lock(mutex);
      send_chunked = chunked;
      // Recorded before the reply is made, so a client that has its answer finds the request in
      // requests().
      recorded.push_back(request);
      auto it = routes.find(req.method + " " + req.path);
      // A HEAD request without a route of its own uses the one for GET.
      if (it == routes.end() && req.method == "HEAD") it = routes.find("GET " + req.path);
      if (it != routes.end()) handler = it->second;
    }
    ScriptedReply reply;
    if (handler) {
      reply = handler(request);
    } else {
      reply.status = 404;
      reply.body = "no scripted reply";
      reply.content_type = "text/plain";
    }
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (const auto &[key, value] : reply.headers)
      res.set_header(key, value);
    // The checks run in order of precedence: drop wins over pieces, and pieces over the chunked
    // flag.
    if (reply.drop) {
      // Announces 1024 bytes more than the body holds, then fails before sending any of it: a
      // 10-byte body is declared as 1034, and the client sees the transfer break off.
      res.set_content_provider(reply.body.size() + 1024, reply.content_type,
                               [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
      return;
    }
    if (!reply.pieces.empty()) {
      // The provider runs after serve() has returned, so the pieces and the position must live in
      // shared storage.
      auto pieces = std::make_shared<std::vector<std::string>>(std::move(reply.pieces));
      auto next = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider(
          reply.content_type,
          [pieces, next, gate = reply.before_piece,
           total = pieces->size() * reply.repeat](std::size_t, httplib::DataSink &sink) {
            // Two pieces repeated 3 times make a total of 6: index runs from 0 to 5 and the pieces
            // alternate by index % 2.
            if (*next >= total) {
              sink.done();
              return true;
            }
            const std::size_t index = (*next)++;
            // The gate gets the running index, not the piece's; when it refuses, the body is cut
            // off without its closing chunk.
            if (gate && !gate(index)) return false;
            const std::string &piece = (*pieces)[index % pieces->size()];
            // An empty chunk would end the body.
            return piece.empty() || sink.write(piece.data(), piece.size());
          });
      return;
    }
    if (send_chunked) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.set_chunked_content_provider(
          reply.content_type, [body](std::size_t offset, httplib::DataSink &sink) {
            // The first call offers the whole body; once offset reaches its size, the next call
            // ends it. An empty body ends at once.
            if (offset < body->size())
              return sink.write(body->data() + offset, body->size() - offset);
            sink.done();
            return true;
          });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  }
};

TestHttpServer::TestHttpServer() : TestHttpServer(0) {}

TestHttpServer::TestHttpServer(int port) : impl_(std::make_unique<Impl>()) {
  // One handler takes whatever path comes, so requests without a route also reach serve(), are
  // recorded and get the 404.
  auto handler = [this](const httplib::Request &req, httplib::Response &res) {
    impl_->serve(req, res);
  };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->server.Options(".*", handler);
  // As real services do: without it, a reply written in two pieces on a kept connection waits
  // for the client's delayed acknowledgement (about 40 ms a request).
  impl_->server.set_tcp_nodelay(true);
  if (port == 0) {
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  } else if (impl_->server.bind_to_port("127.0.0.1", port)) {
    impl_->port = port;
  }
  // Covers both ways of binding: a failed fixed port leaves the initial 0, and a failed free
  // choice gives a negative number.
  if (impl_->port <= 0)
    throw std::runtime_error("test server: could not bind 127.0.0.1" +
                             (port == 0 ? std::string() : ":" + std::to_string(port)));
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() does nothing until the listen loop has started, so a server destroyed at once (a
  // test that expects no request) would otherwise never end.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!impl_->server.is_running() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestHttpServer::~TestHttpServer() {
  // The thread must have ended before impl_ goes, because the listen loop uses the server inside
  // it.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int TestHttpServer::port() const {
  return impl_->port;
}

std::string TestHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void TestHttpServer::reply(const std::string &method, const std::string &path,
                           ScriptedReply reply) {
  handle(method, path, [reply](const RecordedRequest &) { return reply; });
}

void TestHttpServer::reply_sequence(const std::string &method, const std::string &path,
                                    std::vector<ScriptedReply> replies) {
  if (replies.empty()) throw std::invalid_argument("reply_sequence needs at least one reply");
  // Requests may arrive on several threads and the handler is copied for each, so the copies share
  // one mutex, one list and one position.
  auto state = std::make_shared<std::pair<std::mutex, std::vector<ScriptedReply>>>();
  state->second = std::move(replies);
  auto next = std::make_shared<std::size_t>(0);
  handle(method, path, [state, next](const RecordedRequest &) {
    std::lock_guard lock(state->first);
    // The last reply repeats: with two replies, requests get index 0, 1, 1 and so on.
    const std::size_t index = std::min(*next, state->second.size() - 1);
    ++*next;
    return state->second[index];
  });
}

// Replaces an earlier route for the same method and path; a request already past the lookup keeps
// the old handler.
void TestHttpServer::handle(const std::string &method, const std::string &path,
                            ReplyHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[method + " " + path] = std::move(handler);
}

void TestHttpServer::send_chunked(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->chunked = on;
}

// Returns a copy, so the caller can walk it while further requests are recorded.
std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> TestHttpServer::requests_to(const std::string &path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> matching;
  for (const RecordedRequest &request : impl_->recorded) {
    // Compares the path without its query, so "/a?x=1" counts as "/a".
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

// Forgets only the record; routes stay, and a reply_sequence() goes on from where it was.
void TestHttpServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

} // namespace tessaly::testing
