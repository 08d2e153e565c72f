// The note finisher, the one state through which note finishing reaches the store, the cloud
// client, the dictionary, the voice language, the live recordings and the metric sink.
#pragma once

#include "src/app/host.h"
#include "src/app/placeholders.h"
#include "src/app/states.h"
#include "src/cloud/api/api.h"
#include "src/cloud/metrics/metric_sink.h"
#include "src/finishing/finalize/finalize.h"
#include "src/recognition/stt/selection.h"

#include <memory>

namespace tessaly::app {

std::shared_ptr<notes_finalize::Finisher>
note_finisher(AppHost &host, std::shared_ptr<NotesStore> notes, std::shared_ptr<api::Api> api,
              std::shared_ptr<Dictionary> dictionary, std::shared_ptr<stt::Selection> selection,
              std::shared_ptr<commands::LiveNotes> live, std::shared_ptr<MetricSink> sink);

} // namespace tessaly::app
