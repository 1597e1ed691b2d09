// A small document with one of everything (maps, lists, text with marks, counters), built the
// same way on every run: the seed of the CRDT fuzz targets and the base they apply input to.
#pragma once

#include "runtime/crdt/document.h"

namespace kelp_fuzz {

inline crdt::Document sample_document() {
  using namespace crdt;
  Document doc(ActorId::from_string("sample"));
  const auto text = doc.put_object(kRoot, "text", ObjType::kText).value();
  (void)doc.splice_text(text, 0, 0, "Hello, wörld 🙂");
  (void)doc.mark(text, 0, 5, "bold", true, ExpandMark::kAfter);
  (void)doc.put(kRoot, "n", Counter{3});
  doc.commit({.message = "seed", .time = 1000});
  const auto list = doc.put_object(kRoot, "list", ObjType::kList).value();
  (void)doc.insert(list, 0, std::string("a"));
  (void)doc.insert(list, 1, 2.5);
  const auto map = doc.insert_object(list, 2, ObjType::kMap).value();
  (void)doc.put(map, "k", Bytes{1, 2, 3});
  (void)doc.increment(kRoot, "n", 4);
  (void)doc.splice_text(text, 7, 5, "there");
  doc.commit({.time = 2000});
  return doc;
}

// Reads everything readable; a fuzz target calls it to reach every read path.
inline void read_everything(const crdt::Document& doc, crdt::ObjId obj, int depth = 0) {
  using namespace crdt;
  if (depth > 64) return;
  auto type = doc.object_type(obj);
  if (!type) return;
  const auto visit = [&](const std::vector<Value>& values) {
    for (const auto& v : values) {
      if (const auto* ref = std::get_if<ObjectRef>(&v)) read_everything(doc, ref->id, depth + 1);
    }
  };
  if (*type == ObjType::kMap) {
    const auto keys = doc.keys(obj).value();
    for (const auto& key : keys) visit(doc.get_all(obj, key).value());
  } else if (*type == ObjType::kList) {
    const auto len = doc.length(obj).value();
    for (std::size_t i = 0; i < len; ++i) visit(doc.get_all(obj, i).value());
  } else {
    (void)doc.text(obj);
    (void)doc.marks(obj);
    (void)doc.attribution(obj, 0, doc.length(obj).value());
  }
}

}  // namespace kelp_fuzz
