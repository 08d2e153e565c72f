// The costs on the path of every page request and every page call: serving an embedded file
// (lookup plus Brotli decompression), the lookup alone, the access decision, and building the
// whole shell context at start.
#include "src/config/context.h"
#include "src/shell/assets.h"
#include "src/shell/front_end.h"

#include <benchmark/benchmark.h>

namespace tessaly {
namespace {

const config::ShellContext &context() {
  static const config::ShellContext c = *config::build_app_context(shell::embedded_front_end());
  return c;
}

// The build names its files by content: the first embedded file with this ending.
std::string_view built_key(std::string_view ending) {
  for (const config::EmbeddedFile &f : context().assets->files)
    if (f.key.ends_with(ending)) return f.key;
  return "/missing";
}

void BM_ServeEntryPage(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(shell::serve_asset(context(), "/index.html"));
}
BENCHMARK(BM_ServeEntryPage);

void BM_ServeScript(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(shell::serve_asset(context(), built_key(".js")));
}
BENCHMARK(BM_ServeScript);

void BM_AssetLookup(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(context().assets->find(built_key(".css")));
}
BENCHMARK(BM_AssetLookup);

void BM_AccessDecision(benchmark::State &state) {
  config::CallSource source;
  source.window = "quicktodo";
  source.webview = "quicktodo";
  for (auto _ : state) {
    benchmark::DoNotOptimize(context().authority.resolve_access("add_todo", source));
    benchmark::DoNotOptimize(context().authority.resolve_access("list_todos", source));
  }
}
BENCHMARK(BM_AccessDecision);

void BM_BuildAppContext(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(config::build_app_context(shell::embedded_front_end()));
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tessaly
