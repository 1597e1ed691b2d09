// Chat action and operation payloads (peers' and models' JSON) on arbitrary bytes: a decode
// error, or a value whose encoding decodes to the same value. A decoded action is then applied
// to a small seeded chat document (channels "c_general" and "c_random", messages "m1" and its
// reply "m2", users "u_ann", "u_ben" and "u_agent"): it either applies, after which every reader
// runs over the result, or is refused with nothing written. The same bytes are also read as the
// JSON texts the chat stores inside its document.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/chat/src/apply.h"
#include "apps/chat/src/catalogue.h"
#include "apps/chat/src/codec.h"
#include "apps/chat/src/doc_records.h"
#include "apps/chat/src/seed.h"
#include "runtime/base/json.h"

namespace {

const crdt::Bytes& sample() {
  static const crdt::Bytes bytes = [] {
    crdt::Document doc(crdt::ActorId::from_string("fuzz"));
    (void)chat::seed_chat(doc, {.agent_name = "Claude"});
    (void)chat::apply_action(
        doc, chat::act::SendMessage{
                 "c_general", "m1", "u_ann", 1, "hi @Ben", {}, {}, {{"u_ben", 3, 4, false}}, {}});
    (void)chat::apply_action(
        doc, chat::act::SendMessage{"c_general", "m2", "u_ben", 2, "yes", "m1", {}, {}, {}});
    doc.commit();
    return doc.save();
  }();
  return bytes;
}

void read_everything(const crdt::Document& doc) {
  for (const auto& c : chat::doc::channels(doc)) {
    (void)chat::doc::messages(doc, c.id);
    (void)chat::doc::call_participants(doc, c.id);
  }
  (void)chat::doc::categories(doc);
  (void)chat::agent_catalogue(doc, "Claude");
}

void apply_to_sample(const chat::ChatAction& action) {
  auto doc = crdt::Document::load(crdt::ByteView(sample())).value();
  const auto heads = doc.heads();
  if (chat::apply_action(doc, action)) {
    doc.commit();
    read_everything(doc);
    return;
  }
  if (doc.pending_ops() != 0) std::abort();  // a refused action wrote something
  doc.commit();
  if (doc.heads() != heads) std::abort();
}

void read_as_stored(std::string_view text) {
  (void)chat::parse_resource_ref(text);
  (void)chat::parse_transition(text);
  (void)chat::parse_reasoning(text);
  (void)chat::parse_step_outcome(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_as_stored(text);
  auto parsed = kelp::json::parse_untrusted(text);
  if (!parsed) return 0;
  if (auto action = chat::action_from_json(*parsed)) {
    auto again = chat::action_from_json(nlohmann::json::parse(chat::to_json(*action).dump()));
    if (!again || !(*again == *action)) std::abort();
    apply_to_sample(*action);
  }
  if (auto operation = chat::operation_from_json(*parsed)) {
    auto again = chat::operation_from_json(chat::to_json(*operation));
    if (!again || !(*again == *operation)) std::abort();
  }
  return 0;
}
