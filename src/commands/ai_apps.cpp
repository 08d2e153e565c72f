/*
 * Connects the front end's AI-app calls to the functions of the same names in mcp::ai_apps. Each
 * command decodes its arguments, if it has any, calls its function and passes the result through
 * one shared helper that makes the reply text or the error. The status runs as a task; the other
 * commands run at once.
 */
#include "src/commands/ai_apps.h"

#include "src/commands/handler.h"
#include "src/mcp/ai_apps/ai_apps.h"
#include "src/platform/opener.h"

namespace tessaly::commands {
namespace {

TextOutcome ordered(Result<mcp::ai_apps::Json> result) {
  if (!result) return tl::unexpected(Json(std::move(result.error().message)));
  // Compact output. The replace handler puts U+FFFD in place of invalid UTF-8, where the default
  // handler would throw.
  return JsonText{result->dump(-1, ' ', false, mcp::ai_apps::Json::error_handler_t::replace)};
}

} // namespace

void ai_apps_status(CommandCall call) {
  run_as_task(std::move(call), [] { return ordered(mcp::ai_apps::ai_apps_status()); });
}

void ai_apps_snippet(CommandCall call) {
  run_at_once(std::move(call), [] { return ordered(mcp::ai_apps::ai_apps_snippet()); });
}

void ai_app_add(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::string &app) { return ordered(mcp::ai_apps::ai_app_add(app)); },
      Arg<std::string>{"app"});
}

void ai_app_install(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<platform::SystemOpener> &opener, const std::string &app) {
        return ordered(mcp::ai_apps::ai_app_install(app, *opener));
      },
      StateOf<platform::SystemOpener>{"opener"}, Arg<std::string>{"app"});
}

void ai_app_remove(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::string &app) { return ordered(mcp::ai_apps::ai_app_remove(app)); },
      Arg<std::string>{"app"});
}

} // namespace tessaly::commands
