// Reading the declarations, checking values against them and writing the front end's module.
// The declarations are constant, so they are read once, on first use, and kept.
#include "src/commands/contract/contract.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace tessaly::commands::contract {

namespace {

// The one named type written from the notices rather than declared as text.
constexpr std::string_view kNoticeKind = "NoticeKind";

struct Read {
  std::map<std::string, Type, std::less<>> named;
  std::map<std::string, Type, std::less<>> args;
  std::map<std::string, Type, std::less<>> answers;
  std::map<std::string, Type, std::less<>> events;
  std::string fault; // empty when every declaration was read
};

void read_into(std::map<std::string, Type, std::less<>> &into, std::string_view name,
               std::string_view text, std::string &fault) {
  auto type = parse_type(text);
  if (!type) {
    if (fault.empty()) fault = fmt::format("{}: {}", name, type.error().message);
    return;
  }
  into.emplace(std::string(name), std::move(*type));
}

Read read_all() {
  Read r;
  for (const auto &n : named_shapes())
    read_into(r.named, n.name, n.type, r.fault);
  for (const auto &c : command_shapes()) {
    read_into(r.args, c.name, c.args, r.fault);
    read_into(r.answers, c.name, c.answer, r.fault);
    auto args = r.args.find(c.name);
    if (args != r.args.end() && args->second.kind != TypeKind::Object && r.fault.empty())
      r.fault = fmt::format("{}: the arguments are not an object type", c.name);
  }
  for (const auto &e : event_shapes())
    read_into(r.events, e.name, e.payload, r.fault);
  Type kinds{.kind = TypeKind::Union};
  for (const auto &n : notice_shapes())
    kinds.items.push_back(Type{.kind = TypeKind::Literal, .text = std::string(n.kind)});
  r.named.emplace(std::string(kNoticeKind), std::move(kinds));
  return r;
}

const Read &declarations() {
  static const Read read = read_all();
  return read;
}

const Type *lookup(std::string_view name) {
  const auto &named = declarations().named;
  auto found = named.find(name);
  return found == named.end() ? nullptr : &found->second;
}

Status check_against(const std::map<std::string, Type, std::less<>> &types, std::string_view name,
                     std::string_view what, const Json &value) {
  TRY_VOID(check_declarations());
  auto found = types.find(name);
  if (found == types.end()) return fail("{} {}: not declared", what, name);
  return check_value(found->second, value, lookup, fmt::format("{} {}", what, name));
}

std::string quoted(std::string_view text) {
  return nlohmann::json(text).dump();
}

std::string name_list(std::string_view constant, const std::vector<std::string_view> &names) {
  std::string out = fmt::format("export const {} = [\n", constant);
  for (auto name : names)
    out += "  " + quoted(name) + ",\n";
  return out + "] as const;\n";
}

std::string member_key(std::string_view name) {
  bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  return plain ? std::string(name) : quoted(name);
}

} // namespace

const CommandShape *find_command(std::string_view name) {
  auto all = command_shapes();
  auto found = std::find_if(all.begin(), all.end(), [&](const auto &c) { return c.name == name; });
  return found == all.end() ? nullptr : &*found;
}

const EventShape *find_event(std::string_view name) {
  auto all = event_shapes();
  auto found = std::find_if(all.begin(), all.end(), [&](const auto &e) { return e.name == name; });
  return found == all.end() ? nullptr : &*found;
}

Status check_declarations() {
  const Read &r = declarations();
  if (!r.fault.empty()) return fail("contract: {}", r.fault);
  std::vector<std::string> used;
  for (const auto *types : {&r.named, &r.args, &r.answers, &r.events})
    for (const auto &[_, type] : *types)
      collect_names(type, used);
  for (const auto &name : used)
    if (!r.named.contains(name)) return fail("contract: no type named {}", name);
  return {};
}

Status check_answer(std::string_view command, const Json &answer) {
  return check_against(declarations().answers, command, "answer of", answer);
}

Status check_event(std::string_view event, const Json &payload) {
  return check_against(declarations().events, event, "payload of", payload);
}

Result<std::string> write_typescript() {
  TRY_VOID(check_declarations());
  const Read &r = declarations();
  std::string out =
      "// Written at build time from the native side's declarations of what the pages and the\n"
      "// native side exchange (src/commands/contract/); do not edit.\n\n";
  std::vector<std::string_view> commands, events, kinds;
  for (const auto &c : command_shapes())
    commands.push_back(c.name);
  for (const auto &e : event_shapes())
    events.push_back(e.name);
  for (const auto &n : notice_shapes())
    kinds.push_back(n.kind);
  out += "// Every command of the native catalogue.\n" + name_list("commandNames", commands);
  out += "export type CommandName = (typeof commandNames)[number];\n\n";
  out += "// Every event the native side sends to the windows.\n" + name_list("eventNames", events);
  out += "export type EventName = (typeof eventNames)[number];\n\n";
  out += "// The shapes the commands and events refer to.\n";
  for (const auto &n : named_shapes())
    out +=
        fmt::format("export type {} = {};\n", n.name, to_typescript(r.named.find(n.name)->second));
  out += fmt::format("export type {} = {};\n", kNoticeKind,
                     to_typescript(r.named.find(kNoticeKind)->second));
  out += "\n// Each command's arguments and answer.\nexport interface Commands {\n";
  for (const auto &c : command_shapes())
    out += fmt::format("  {}: {{ args: {}; answer: {} }};\n", c.name,
                       to_typescript(r.args.find(c.name)->second),
                       to_typescript(r.answers.find(c.name)->second));
  out += "}\n\n// Each event's payload.\nexport interface Events {\n";
  for (const auto &e : event_shapes())
    out += fmt::format("  {}: {};\n", member_key(e.name),
                       to_typescript(r.events.find(e.name)->second));
  out += "}\n\n// The text shown for each kind of recording notice.\nexport const noticeTexts: "
         "Record<NoticeKind, string> = {\n";
  for (const auto &n : notice_shapes())
    out += fmt::format("  {}: {},\n", quoted(n.kind), quoted(n.text));
  out += "};\n";
  return out;
}

} // namespace tessaly::commands::contract
