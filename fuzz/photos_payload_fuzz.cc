// Photo library action and operation payloads (peers' and models' JSON) on arbitrary bytes: a
// decode error, or a value whose encoding decodes to the same value. A decoded action is then
// applied to a small seeded library (one open image, "p1"): it either applies, after which the
// library is read back, or is refused with nothing written.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/photos/src/apply.h"
#include "apps/photos/src/codec.h"
#include "apps/photos/src/editor.h"
#include "apps/photos/src/library.h"

namespace {

const crdt::Bytes& sample() {
  static const crdt::Bytes bytes = [] {
    crdt::Document doc(crdt::ActorId::from_string("fuzz"));
    (void)photos::doc::seed_photos_document(
        doc, photos::OpenImage{"/photos/p1.jpg", "p1.jpg", 640, 480, std::nullopt});
    doc.commit();
    return doc.save();
  }();
  return bytes;
}

void apply_to_sample(const photos::PhotosAction& action) {
  auto doc = crdt::Document::load(crdt::ByteView(sample())).value();
  const auto heads = doc.heads();
  if (photos::apply_action(doc, action)) {
    doc.commit();
    (void)photos::doc::load_library(doc);
    (void)photos::doc::read_edits(doc);
    return;
  }
  if (doc.pending_ops() != 0) std::abort();  // a refused action wrote something
  doc.commit();
  if (doc.heads() != heads) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto action = photos::action_from_text(text)) {
    auto again = photos::action_from_json(nlohmann::json::parse(photos::to_json(*action).dump()));
    if (!again || !(*again == *action)) std::abort();
    apply_to_sample(*action);
  }
  if (auto operation = photos::operation_from_text(text)) {
    auto again = photos::operation_from_json(photos::to_json(*operation));
    if (!again || !(*again == *operation)) std::abort();
  }
  return 0;
}
