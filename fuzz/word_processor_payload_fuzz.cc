// Word-processor action and operation payloads (peers' and models' JSON) on arbitrary bytes: a
// decode error, or a value whose encoding decodes to the same value. A decoded action is then
// applied to a small sample document: it either applies, or is refused with nothing written.
// The sample's ids differ from run to run, so payloads name them by placeholder: the strings
// "@0" to "@9" stand for its blocks, comment, tracked change and table.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "apps/word-processor/src/apply.h"
#include "apps/word-processor/src/codec.h"
#include "apps/word-processor/src/test_document.h"

namespace {

struct Sample {
  crdt::Bytes bytes;
  std::vector<std::string> ids;
};

const Sample& sample() {
  static const Sample s = [] {
    word_processor::testing::TestDocument t;
    return Sample{t.doc.save(), {t.intro, t.greek, t.heading, t.image, t.header, t.comment,
                                 t.change, t.table, t.cells[0][0], t.cells[1][2]}};
  }();
  return s;
}

void substitute_ids(nlohmann::json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() == 2 && text[0] == '@' && text[1] >= '0' && text[1] <= '9') {
      value = sample().ids[static_cast<std::size_t>(text[1] - '0')];
    }
  } else if (value.is_structured()) {
    for (auto& item : value) substitute_ids(item);
  }
}

void apply_to_sample(nlohmann::json payload) {
  substitute_ids(payload);
  auto action = word_processor::action_from_json(payload);
  if (!action) return;
  auto doc = crdt::Document::load(crdt::ByteView(sample().bytes)).value();
  const auto heads = doc.heads();
  if (word_processor::apply_action(doc, *action)) return;
  if (doc.pending_ops() != 0) std::abort();  // a refused action wrote something
  doc.commit();
  if (doc.heads() != heads) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = nlohmann::json::parse(data, data + size, nullptr, false);
  if (parsed.is_discarded()) return 0;
  if (auto action = word_processor::action_from_json(parsed)) {
    auto again = word_processor::action_from_json(word_processor::to_json(*action));
    if (!again || !(*again == *action)) std::abort();
    apply_to_sample(parsed);
  }
  if (auto operation = word_processor::operation_from_json(parsed)) {
    auto again = word_processor::operation_from_json(word_processor::to_json(*operation));
    if (!again || !(*again == *operation)) std::abort();
  }
  return 0;
}
