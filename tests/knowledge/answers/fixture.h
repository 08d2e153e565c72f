// The answers on real parts: "notes.db" and "knowledge.db" files, the designed "embed-small"
// model, imported documents and indexed meetings made by the knowledge base's own code, and the
// loopback cloud with a client signed in; the metrics an answer reports are kept.
#pragma once

#include "src/cloud/api/api.h"
#include "src/cloud/api/cloud_call.h"
#include "src/knowledge/answers/live.h"
#include "src/knowledge/import/import.h"
#include "src/knowledge/index/meetings.h"
#include "tests/knowledge/designed_vectors.h"
#include "tests/knowledge/meeting_fixture.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::knowledge::testing {

inline tessaly::testing::ScriptedReply cloud_reply(std::string body, int status = 200) {
  tessaly::testing::ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

struct AnswerFixture : ::testing::Test {
  MeetingFiles files;
  tessaly::testing::TestHttpServer cloud;
  std::shared_ptr<Model> model = std::make_shared<Model>();
  std::shared_ptr<cloud::api::Api> api;
  Result<std::string, cloud::api::TokenUnavailable> token = std::string("token-1");
  std::mutex metrics_lock;
  std::vector<cloud::Metric> metrics;

  void SetUp() override {
    model->dir = tessaly::testing::designed_models_dir();
    connect(cloud.base_url());
  }

  void connect(const std::string &base) {
    auto client = cloud::api::new_api_at(base, "");
    ASSERT_TRUE(client) << client.error().message;
    api = std::make_shared<cloud::api::Api>(std::move(*client));
    cloud::api::set_cloud_enabled(*api, true);
    api->access_token = [this] { return token; };
  }
  // The client pointed at a port where nothing listens.
  void go_offline() { connect("http://127.0.0.1:1"); }

  AnswerStores stores() {
    return {.notes = files.notes,
            .kb = files.kb,
            .model = model,
            .report_metric = [this](const cloud::Metric &metric) {
              std::lock_guard hold(metrics_lock);
              metrics.push_back(metric);
            }};
  }

  cloud::api::CloudCall call() {
    auto context = cloud::api::cloud_call_context(*api);
    EXPECT_TRUE(context) << context.error().message;
    return *context;
  }

  // An imported document of Markdown paragraphs, embedded by the model; the passage ids by text.
  std::int64_t add_document(const std::string &name, const std::string &markdown) {
    std::int64_t id = 0;
    {
      auto locked = files.kb->lock();
      EXPECT_TRUE(locked.db().execute(
          "INSERT INTO documents (name, status, added_at) VALUES (?1, 'indexing', 1)", name));
      id = locked.db().last_insert_rowid();
    }
    const auto path = files.dir / name;
    std::ofstream(path) << markdown;
    EXPECT_TRUE(import_document(files.kb, id, path, ensure_embedding_model(*model, files.kb)));
    return id;
  }

  // The meeting indexed as finishing leaves it, embedded by the model.
  void index_meeting(std::int64_t note_id) {
    const Embed embed = embed_operation(ensure_embedding_model(*model, files.kb));
    index_note(*files.kb, files.load(note_id), &embed);
  }

  std::int64_t passage_id(const std::string &text) {
    auto locked = files.kb->lock();
    auto id =
        locked.db().query_value<std::int64_t>("SELECT rowid FROM chunks_fts WHERE text = ?1", text);
    EXPECT_TRUE(id) << text << ": " << (id ? "" : id.error().message);
    return id ? *id : 0;
  }

  std::vector<std::string> bodies_to(const std::string &path) {
    std::vector<std::string> bodies;
    for (const auto &request : cloud.requests_to(path))
      bodies.push_back(request.body);
    return bodies;
  }

  std::vector<store::AnswerEntry> stored_answers(std::int64_t note_id) {
    auto locked = files.notes->lock();
    auto answers = store::load_answers(locked.db(), note_id);
    EXPECT_TRUE(answers) << answers.error().message;
    return answers ? *answers : std::vector<store::AnswerEntry>{};
  }

  std::size_t metric_count() {
    std::lock_guard hold(metrics_lock);
    return metrics.size();
  }
};

} // namespace tessaly::knowledge::testing
