// Every stand-in for work that has not landed, one per line: what stands in (where), and what
// replaces it.
// - The voice setup's `ready_engine` (setup/voice_models.cpp): unread; recording asks the status.
#pragma once
