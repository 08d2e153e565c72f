// A real HTTP server on 127.0.0.1 standing in for the cloud, identity and download services.
// Tests script replies per method and path (a fixed reply, a queue of replies used in turn, or
// a handler), read back every request with its headers and body, and make requests stall, fail
// or drop, or send a body piece by piece at the test's pace. Unscripted requests get 404 "no
// scripted reply".
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessaly::testing {

struct RecordedRequest {
  std::string method;
  std::string path;                                // without the query, decoded
  std::string target;                              // as sent: encoded, with the query
  std::map<std::string, std::string> query;        // decoded parameters
  std::multimap<std::string, std::string> headers; // names as sent
  std::string body;

  // Header value by case-insensitive name; empty when absent.
  std::string header(const std::string &name) const;
  bool has_header(const std::string &name) const;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0}; // stall before answering
  bool drop = false;                  // send the head, then close without the promised body
  // When not empty, the body instead: written piece by piece with chunked encoding, after the
  // head. Before each piece, `before_piece` (when set) is called with its index on the server's
  // thread and may block until the test lets the piece go (a body that comes late); false ends
  // the body there by closing the connection.
  std::vector<std::string> pieces;
  std::function<bool(std::size_t index)> before_piece;
  // The pieces are sent this many times over (indexes count on), for a body far longer than
  // the test holds; a client that hangs up ends it sooner.
  std::size_t repeat = 1;
};

using ReplyHandler = std::function<ScriptedReply(const RecordedRequest &)>;

class TestHttpServer {
public:
  TestHttpServer();
  // On this port of 127.0.0.1, for a program whose address was fixed when it was built; throws
  // when the port is taken.
  explicit TestHttpServer(int port);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer &) = delete;
  TestHttpServer &operator=(const TestHttpServer &) = delete;

  int port() const;
  std::string base_url() const; // "http://127.0.0.1:{port}"

  // The reply for every request to method + path (exact match), replacing earlier scripts.
  void reply(const std::string &method, const std::string &path, ScriptedReply reply);
  // Replies used one per request in order; the last one repeats.
  void reply_sequence(const std::string &method, const std::string &path,
                      std::vector<ScriptedReply> replies);
  void handle(const std::string &method, const std::string &path, ReplyHandler handler);

  // From now on send every body with chunked encoding. The server then leaves a request's Range
  // header unapplied (otherwise it cuts each body to the range itself), like a server that
  // ignores it.
  void send_chunked(bool on);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string &path) const;
  void clear_requests();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace tessaly::testing
