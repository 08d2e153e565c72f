// What the pages and the native side exchange, declared once here: for every command of the
// catalogue its arguments and its answer, for every event the native side sends its payload, the
// kinds of notice a recording sends, and the named shapes these refer to. The front end's
// TypeScript module is written from these declarations at build time, and the command and
// application tests check every answer and event they see against them.
#pragma once

#include "src/commands/contract/type.h"
#include "src/recording/notice.h"

#include <span>
#include <string_view>

namespace tessaly::commands::contract {

// Types are written in the language of type.h.
struct NamedShape {
  std::string_view name;
  std::string_view type;
};

struct CommandShape {
  std::string_view name;
  std::string_view args; // an object type: the members of the call's arguments
  std::string_view answer;
};

struct EventShape {
  std::string_view name;
  std::string_view payload;
};

std::span<const NamedShape> named_shapes();
std::span<const CommandShape> command_shapes(); // in the catalogue's order, one per name
std::span<const EventShape> event_shapes();
// The kinds of "notes-notice" (the named type NoticeKind), with their texts.
std::span<const recording::Notice> notice_shapes();

const CommandShape *find_command(std::string_view name);
const EventShape *find_event(std::string_view name);

// Every declaration read, and every name it uses declared; the first fault otherwise.
Status check_declarations();

// Checks a command's answer (JSON text) and an event's payload against their declarations.
Status check_answer(std::string_view command, const Json &answer);
Status check_event(std::string_view event, const Json &payload);

// The TypeScript module the front end compiles against.
Result<std::string> write_typescript();

} // namespace tessaly::commands::contract
