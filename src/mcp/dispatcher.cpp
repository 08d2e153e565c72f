#include "src/mcp/dispatcher.h"

#include "src/common/app_identity.h"
#include "src/common/strict_json.h"
#include "src/mcp/tool_catalogue.h"
#include "src/store/notes/json_text.h"

#include <array>

namespace tessaly::mcp {
namespace {

constexpr std::array<std::string_view, 4> kProtocolVersions{"2025-11-25", "2025-06-18",
                                                            "2025-03-26", "2024-11-05"};

Json initialize_result(const Json &params) {
  std::string version(kProtocolVersions[0]);
  if (params.is_object()) {
    auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string()) {
      for (std::string_view known : kProtocolVersions) {
        if (it->get_ref<const std::string &>() == known) version = known;
      }
    }
  }
  return Json{{"protocolVersion", version},
              {"capabilities", Json{{"tools", Json::object()}}},
              {"serverInfo", Json{{"name", "tessaly"}, {"version", kProductVersion}}}};
}

Json text_content(std::string text, bool is_error) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})},
              {"isError", is_error}};
}

// A reply: the message, or, for a tool's answer, its line already written (`line`, with the
// request's `id`), since writing a long answer text through the tree escapes it byte by byte.
struct Reply {
  Json message;
  std::string line{};
  Json id{};
};

// The line mcp_result_response(id, text_content(text, false)) writes, without the tree; the text
// is what the tree writer wrote, so valid UTF-8.
std::string tool_answer_line(const Json &id, const std::string &text) {
  std::string line = R"({"jsonrpc":"2.0","id":)";
  // Room for the escapes and the line's end, so the text is not copied again as it grows.
  line.reserve(text.size() + text.size() / 4 + 128);
  line += id.dump(-1, ' ', false, Json::error_handler_t::replace);
  line += R"(,"result":{"content":[{"type":"text","text":)";
  store::append_json_string(line, text);
  line += R"(}],"isError":false}})";
  return line;
}

Reply call_tool(McpSession &session, const Json &id, const Json &params) {
  std::string name;
  Json arguments = Json::object();
  if (params.is_object()) {
    if (auto it = params.find("name"); it != params.end() && it->is_string())
      name = it->get<std::string>();
    if (auto it = params.find("arguments"); it != params.end() && !it->is_null()) arguments = *it;
  }
  const ToolOutcome outcome = call_mcp_tool(session, name, arguments);
  if (std::holds_alternative<UnknownTool>(outcome))
    return {mcp_error_response(id, -32602, "Unknown tool: " + name)};
  if (const auto *failed = std::get_if<ToolFailed>(&outcome))
    return {mcp_result_response(id, text_content(failed->text, true))};
  const ToolDone &done = std::get<ToolDone>(outcome);
  if (!done.text.empty()) return {nullptr, tool_answer_line(id, done.text), id};
  return {nullptr,
          tool_answer_line(id, done.value.dump(-1, ' ', false, Json::error_handler_t::replace)),
          id};
}

std::optional<Reply> reply_to(McpSession &session, std::string_view line) {
  auto parsed = parse_ordered_json_strict(line);
  if (!parsed) return Reply{mcp_error_response(nullptr, -32700, "Parse error")};
  const Json &message = *parsed;

  // Notifications, batches and bare values have no id to answer to.
  if (!message.is_object()) return std::nullopt;
  auto id_it = message.find("id");
  if (id_it == message.end()) return std::nullopt;
  const Json &id = *id_it;

  auto method_it = message.find("method");
  if (method_it == message.end() || !method_it->is_string()) {
    // A response to a request of the peer's needs no answer.
    if (message.contains("result") || message.contains("error")) return std::nullopt;
    return Reply{mcp_error_response(id, -32600, "Invalid request")};
  }
  const std::string &method = method_it->get_ref<const std::string &>();
  const Json params = message.contains("params") ? message.at("params") : Json(nullptr);

  if (method == "ping") return Reply{mcp_result_response(id, Json::object())};
  if (method == "initialize") return Reply{mcp_result_response(id, initialize_result(params))};
  if (method == "tools/list")
    return Reply{mcp_result_response(id, Json{{"tools", mcp_tool_list()}})};
  if (method == "tools/call") return call_tool(session, id, params);
  return Reply{mcp_error_response(id, -32601, "Method not found")};
}

} // namespace

Json mcp_result_response(const Json &id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json mcp_error_response(const Json &id, int code, std::string_view message) {
  return Json{{"jsonrpc", "2.0"},
              {"id", id},
              {"error", Json{{"code", code}, {"message", std::string(message)}}}};
}

std::optional<Json> handle_mcp_message(McpSession &session, std::string_view line) {
  std::optional<Reply> reply = reply_to(session, line);
  if (!reply) return std::nullopt;
  if (!reply->line.empty()) return Json::parse(reply->line);
  return std::move(reply->message);
}

std::optional<Json> handle_mcp_message(const McpPaths &paths, std::string_view line) {
  McpSession session(paths);
  return handle_mcp_message(session, line);
}

std::optional<std::string> mcp_reply_line(McpSession &session, std::string_view line) {
  std::optional<Reply> reply = reply_to(session, line);
  if (!reply) return std::nullopt;
  std::string out = !reply->line.empty()
                        ? std::move(reply->line)
                        : reply->message.dump(-1, ' ', false, Json::error_handler_t::replace);
  const Json *id = &reply->id;
  if (reply->message.is_object())
    if (const auto member = reply->message.find("id"); member != reply->message.end())
      id = &*member;
  // A number is read as an integer of 64 bits or as a double: an id past 64 bits, or one written
  // "1.0" or "1e2", would go back in another form, and a peer matches replies by the id it sent.
  if (id->is_number())
    if (const auto written = member_text(line, "id")) {
      const std::string before = R"({"jsonrpc":"2.0","id":)";
      const std::string printed = before + id->dump();
      if (out.starts_with(printed))
        out.replace(before.size(), printed.size() - before.size(), *written);
    }
  return out;
}

} // namespace tessaly::mcp
