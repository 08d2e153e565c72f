// The JSON of passage hits, shared by every command that sends them to the front end.
#include "src/store/search/knowledge.h"

#include "src/store/notes/outputs.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace tessaly::store::search {

void write_passage_hits(const std::vector<PassageHit> &hits, std::string &out) {
  using J = store::OrderedJson;
  auto or_null = [](const auto &value) { return value ? J(*value) : J(nullptr); };
  J list = J::array();
  for (const auto &hit : hits) {
    J item = J::object();
    item["id"] = hit.id;
    item["source"] = hit.source;
    item["text"] = hit.text;
    item["section"] = or_null(hit.section);
    item["page"] = or_null(hit.page);
    item["score"] = std::isfinite(hit.score) ? J(hit.score) : J(nullptr);
    item["noteId"] = or_null(hit.note_id);
    item["startMs"] = or_null(hit.start_ms);
    list.push_back(std::move(item));
  }
  out += store::compact_json(list);
}

} // namespace tessaly::store::search
