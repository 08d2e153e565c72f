// Every stand-in for work that has not landed, one per line: what stands in (where), and what
// replaces it.
// - No call watcher, call-banner or deep-link listener set up: call detection, deep links.
// - The voice setup's `ready_engine` (setup/voice_models.cpp): unread; recording asks the status.
// - Recording without call participants: call detection.
// - Recording without `CallEnded` from a call watcher: call detection.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
