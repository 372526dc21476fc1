// Typed dispatch over a real document: commit on success, rollback of every
// partial write on failure, the dispatch record, the recorder, the host's log
// and the registry.

#include <gtest/gtest.h>

#include "vorn_actions/executor.h"
#include "vorn_actions/registry.h"
#include "vorn_log/log.h"
#include "vorn_ui/action_host.h"
#include "vorn_ui/bound_dispatch.h"

namespace {

using vorn_actions::ActionError;
using vorn_actions::ActionErrorKind;
using vorn_ui::bound_dispatch::DispatchState;

// Writes `key` = `value` under the map "m"; when `fail` is set it writes the
// map and the key first and then refuses, so that a rollback must undo both.
class PutAction final : public vorn_actions::TypedAction {
 public:
  // fail makes apply refuse after both writes; encodable false makes encode_json refuse, which
  // shows encoding runs before the document is touched.
  PutAction(std::string key, std::string value, bool fail = false, bool encodable = true)
      : m_key(std::move(key)), m_value(std::move(value)), m_fail(fail), m_encodable(encodable) {}

  std::string debug_text() const override { return "Put " + m_key; }
  std::expected<void, ActionError> apply(automerge::Document& doc) const override {
    // The map at root key m is written before the key, so a refusal at the end leaves two writes
    // that a rollback must undo.
    auto map = doc.put_object(automerge::ObjId::root(), "m", automerge::ObjType::map);
    if (!map) return std::unexpected(ActionError::document(map.error()));
    if (auto put = doc.put(*map, m_key, automerge::Value::str(m_value)); !put) {
      return std::unexpected(ActionError::document(put.error()));
    }
    if (m_fail) return std::unexpected(ActionError::message("refused after writing"));
    return {};
  }
  bool is_collaborative() const override { return false; }
  std::expected<std::string, std::string> encode_json() const override {
    if (!m_encodable) return std::unexpected(std::string("cannot encode"));
    // For key a and value 1 this gives {"Put":{"key":"a","value":"1"}}, the payload the first test
    // expects in last_encoded.
    return "{\"Put\":{\"key\":\"" + m_key + "\",\"value\":\"" + m_value + "\"}}";
  }
  const std::string& key() const { return m_key; }

 private:
  std::string m_key, m_value;
  bool m_fail, m_encodable;
};

// Reads m[key] as a string; a missing map, a missing key, a non-object at m or a non-string value
// all give nullopt, so a rolled-back write reads as nullopt.
std::optional<std::string> value_at(const automerge::Document& doc, std::string_view key) {
  auto map = doc.get(automerge::ObjId::root(), "m");
  if (!map || !*map || !(*map)->is_object()) return std::nullopt;
  auto item = doc.get((*map)->id, key);
  if (!item || !*item) return std::nullopt;
  auto text = (*item)->value.as_str();
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// pending_heads holds the heads from before the first dispatch not yet taken, and last_encoded
// holds the kind and payload of the latest successful action.
TEST(TypedDispatch, CommitsOnSuccessAndFillsTheRecord) {
  automerge::Document doc;
  DispatchState state;
  const auto heads_before = doc.heads();
  vorn_actions::ActionContext context{"Put a", vorn_actions::ActionOrigin{"app", "test"}, std::nullopt};
  ASSERT_TRUE(vorn_ui::bound_dispatch::dispatch_typed(state, doc, "test.action", PutAction("a", "1"), &context));
  // No uncommitted operations remain, so a successful dispatch has committed its change.
  EXPECT_EQ(doc.pending_ops(), 0u);
  EXPECT_EQ(value_at(doc, "a"), "1");
  EXPECT_NE(doc.heads(), heads_before);
  ASSERT_TRUE(state.pending_heads);
  EXPECT_EQ(*state.pending_heads, heads_before);
  ASSERT_TRUE(state.last_encoded);
  EXPECT_EQ(state.last_encoded->kind, "test.action");
  EXPECT_EQ(state.last_encoded->payload, R"({"Put":{"key":"a","value":"1"}})");

  // A second dispatch keeps the first pending heads; taking them empties.
  const auto heads_mid = doc.heads();
  // A null context is accepted, and the pending heads stay at heads_before rather than moving to
  // heads_mid.
  ASSERT_TRUE(vorn_ui::bound_dispatch::dispatch_typed(state, doc, "test.action", PutAction("b", "2"), nullptr));
  EXPECT_EQ(*state.pending_heads, heads_before);
  EXPECT_EQ(state.take_pending_heads(), heads_before);
  EXPECT_FALSE(state.pending_heads);
  EXPECT_NE(doc.heads(), heads_mid);
}

TEST(TypedDispatch, FailureRollsBackPartialWritesAndKeepsTheRecord) {
  automerge::Document doc;
  DispatchState state;
  ASSERT_TRUE(vorn_ui::bound_dispatch::dispatch_typed(state, doc, "k", PutAction("a", "1"), nullptr));
  const auto heads = doc.heads();
  // Copied before the refusal so the test can show that a failed dispatch leaves the record
  // untouched.
  const auto last = state.last_encoded;

  auto refused = vorn_ui::bound_dispatch::dispatch_typed(state, doc, "k", PutAction("b", "2", true), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ActionErrorKind::Message);
  EXPECT_EQ(refused.error().to_string(), "refused after writing");
  EXPECT_EQ(doc.pending_ops(), 0u);
  // Heads equal to those before the refusal show the partial writes were discarded, not committed
  // and then undone by a further change.
  EXPECT_EQ(doc.heads(), heads);
  EXPECT_EQ(value_at(doc, "b"), std::nullopt);
  EXPECT_EQ(value_at(doc, "a"), "1");
  EXPECT_EQ(state.last_encoded, last);

  // The next successful action does not carry the refused writes along.
  ASSERT_TRUE(vorn_ui::bound_dispatch::dispatch_typed(state, doc, "k", PutAction("c", "3"), nullptr));
  EXPECT_EQ(value_at(doc, "b"), std::nullopt);
  // Reloading from save shows the refused writes are absent from what save writes, not only from
  // the live document.
  auto reloaded = automerge::Document::load(doc.save());
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(value_at(*reloaded, "b"), std::nullopt);
  EXPECT_EQ(value_at(*reloaded, "c"), "3");

  // An action that cannot be encoded never reaches the document.
  auto unencodable = vorn_ui::bound_dispatch::dispatch_typed(state, doc, "k", PutAction("d", "4", false, false), nullptr);
  ASSERT_FALSE(unencodable);
  EXPECT_EQ(unencodable.error().kind(), ActionErrorKind::Encode);
  EXPECT_EQ(value_at(doc, "d"), std::nullopt);
}

// Only the failed action's own writes are undone; a write made directly on the document before the
// dispatch survives the rollback.
TEST(TypedDispatch, WritesOutsideAnActionAreNotRolledBack) {
  automerge::Document doc;
  ASSERT_TRUE(doc.put(automerge::ObjId::root(), "outside", automerge::Value::boolean(true)));
  DispatchState state;
  ASSERT_FALSE(vorn_ui::bound_dispatch::dispatch_typed(state, doc, "k", PutAction("x", "1", true), nullptr));
  auto kept = doc.get(automerge::ObjId::root(), "outside");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->value.as_bool(), true);
}

// The ScopedRecorder sees only successful dispatches, each with the heads before and after its
// change; the refused one adds no entry.
TEST(TypedDispatch, RecorderSeesHeadsBeforeAndAfterAndContextMerges) {
  automerge::Document doc;
  DispatchState state;
  state.base_context = vorn_actions::ActionContext{"Base label", vorn_actions::ActionOrigin{"app", "base"}, std::nullopt};
  vorn_ui::bound_dispatch::ScopedRecorder recorder;
  const auto before = doc.heads();
  ASSERT_TRUE(vorn_ui::bound_dispatch::dispatch_typed(state, doc, "k", PutAction("a", "1"), nullptr));
  ASSERT_FALSE(vorn_ui::bound_dispatch::dispatch_typed(state, doc, "k", PutAction("b", "1", true), nullptr));
  ASSERT_EQ(recorder.recorded().size(), 1u);
  EXPECT_EQ(recorder.recorded()[0].heads_before, before);
  EXPECT_EQ(recorder.recorded()[0].heads_after, doc.heads());

  // The executor names the change after the effective context's label.
  vorn_actions::transport::LocalTransport transport;
  // Takes the action, its encoded form, a transport, the actor bytes and a context, and hands the
  // resulting change to the transport once, tagged with the document's actor.
  auto outcome = vorn_actions::executor::dispatch_by_with_context(
      PutAction("c", "1"), vorn_actions::EncodedAction{"k", "{}"}, transport, doc.actor_id().bytes(),
      vorn_actions::ActionContext{"Label", std::nullopt, std::nullopt}, doc);
  ASSERT_TRUE(outcome && outcome->change);
  ASSERT_EQ(transport.deliveries().size(), 1u);
  EXPECT_EQ(transport.deliveries()[0].change, outcome->change);
  EXPECT_EQ(transport.deliveries()[0].actor, doc.actor_id().bytes());

  // An act made earlier is dated when it was made; a base context's time is
  // never every action's.
  const auto time_of = [&](std::string_view key) -> std::optional<std::int64_t> {
    auto map = doc.get(automerge::ObjId::root(), "m");
    if (!map || !*map) return std::nullopt;
    auto item = doc.get((**map).id, key);
    if (!item || !*item) return std::nullopt;
    return doc.change_time((**item).id);
  };
  // A context time of 1'600'000'000 becomes the change time of key d's write.
  vorn_actions::ActionContext dated{"Dated", std::nullopt, 1'600'000'000};
  ASSERT_TRUE(vorn_ui::bound_dispatch::dispatch_typed(state, doc, "k", PutAction("d", "1"), &dated));
  EXPECT_EQ(time_of("d"), 1'600'000'000);
  // A time on the base context does not date later actions: e is dated after 1'600'000'000 rather
  // than at 1'500'000'000.
  state.base_context->time = 1'500'000'000;
  ASSERT_TRUE(vorn_ui::bound_dispatch::dispatch_typed(state, doc, "k", PutAction("e", "1"), nullptr));
  ASSERT_TRUE(time_of("e").has_value());
  EXPECT_GT(*time_of("e"), 1'600'000'000);
}

// ActionHost logs each failure at Warn with the action kind and the error text as fields, and a
// success logs nothing.
TEST(ActionHost, FailureIsLoggedWithKindAndError) {
  automerge::Document doc;
  DispatchState state;
  vorn_log::CaptureSink sink;
  EXPECT_TRUE(vorn_ui::action_host::ActionHost::dispatch_with_context(state, doc, "sarn.action", PutAction("a", "1"),
                                                                      nullptr));
  EXPECT_TRUE(sink.with_message("action dispatch failed").empty());
  EXPECT_FALSE(vorn_ui::action_host::ActionHost::dispatch_with_context(state, doc, "sarn.action",
                                                                       PutAction("b", "1", true), nullptr));
  auto events = sink.with_message("action dispatch failed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, vorn_log::Level::Warn);
  EXPECT_EQ(events[0].field("kind"), "sarn.action");
  EXPECT_EQ(events[0].field("error"), "refused after writing");
}

// Decoders are keyed by the exact namespace string, and registering the same namespace again
// replaces the earlier decoder.
TEST(ActionRegistry, DecodesByNamespaceAndReplacesDecoders) {
  vorn_actions::ActionRegistry registry;
  int generation = 1;
  registry.register_action_namespace("test.action", [&](std::string_view payload)
                                         -> std::expected<std::unique_ptr<vorn_actions::TypedAction>, ActionError> {
    if (payload.empty()) return std::unexpected(ActionError::decode("test.action", "empty payload"));
    // The payload becomes the key and the captured generation the value, so payload k1 writes m.k1
    // = 1.
    return std::make_unique<PutAction>(std::string(payload), std::to_string(generation));
  });
  EXPECT_TRUE(registry.has_namespace("test.action"));
  // has_namespace matches whole names only, so test does not match as a prefix of test.action.
  EXPECT_FALSE(registry.has_namespace("test"));

  auto unknown = registry.decode({"other.kind", "x"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), ActionErrorKind::UnknownNamespace);
  auto bad = registry.decode({"test.action", ""});
  ASSERT_FALSE(bad);
  // Decode errors read as could not decode <namespace> action: <detail>.
  EXPECT_EQ(bad.error().to_string(), "could not decode test.action action: empty payload");

  automerge::Document doc;
  DispatchState state;
  // Decodes the encoded action, then applies it through the same dispatch state as dispatch_typed.
  ASSERT_TRUE(registry.dispatch(state, doc, {"test.action", "k1"}, nullptr));
  EXPECT_EQ(value_at(doc, "k1"), "1");

  registry.register_action_namespace("test.action", [](std::string_view)
                                         -> std::expected<std::unique_ptr<vorn_actions::TypedAction>, ActionError> {
    return std::unexpected(ActionError::decode("test.action", "replaced"));
  });
  // Payload k2 is now refused by the replacing decoder, and text() gives only the detail, unlike
  // to_string above.
  auto replaced = registry.dispatch(state, doc, {"test.action", "k2"}, nullptr);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().text(), "replaced");
}

}  // namespace
