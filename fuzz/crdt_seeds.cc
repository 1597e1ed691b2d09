// Writes seed inputs for the CRDT fuzz targets from real documents: whole saves, increments,
// the uncompressed bodies of saves, and single changes.
//   crdt_seeds <load dir> <load_incremental dir> <load_body dir> <change dir>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/crdt_sample.h"
#include "runtime/crdt/internal/document_impl.h"

namespace {

void write(const std::string& path, const crdt::Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The canonical bytes of each change in incremental bytes ("KC", length, change, ...).
std::vector<crdt::Bytes> split_chunks(const crdt::Bytes& increment) {
  std::vector<crdt::Bytes> out;
  crdt::Reader r{crdt::ByteView(increment)};
  while (!r.done()) {
    (void)r.raw(2);
    const auto change = r.raw(static_cast<std::size_t>(r.uleb().value())).value();
    out.emplace_back(change.begin(), change.end());
  }
  return out;
}

void write_changes(const std::string& dir, const std::string& name, const crdt::Bytes& increment) {
  const auto changes = split_chunks(increment);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    write(dir + "/" + name + "-" + std::to_string(i + 1) + ".change", changes[i]);
  }
}

void write_body(const std::string& dir, const std::string& name, const crdt::Bytes& save) {
  write(dir + "/" + name + ".body", crdt::document_body(crdt::ByteView(save)).value());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string load_dir = argv[1], inc_dir = argv[2], body_dir = argv[3], change_dir = argv[4];
  auto doc = kelp_fuzz::sample_document();
  write(load_dir + "/sample.save", doc.save());
  write_body(body_dir, "sample", doc.save());
  crdt::Document empty(crdt::ActorId::from_string("empty"));
  write(load_dir + "/empty.save", empty.save());
  write_body(body_dir, "empty", empty.save());
  write_changes(change_dir, "sample",
                kelp_fuzz::sample_document().save_incremental(crdt::IncrementForm::kCanonical));

  // Increments that continue the sample, as a peer would send them.
  auto peer = crdt::Document::load(crdt::ByteView(doc.save())).value();
  peer.set_actor(crdt::ActorId::from_string("peer"));
  (void)peer.save_incremental();
  const auto text = std::get<crdt::ObjectRef>(*peer.get(crdt::kRoot, "text").value()).id;
  (void)peer.splice_text(text, 0, 1, "J");
  (void)peer.unmark(text, 1, 3, "bold", crdt::ExpandMark::kNone);
  peer.commit({.time = 3000});
  const auto first = peer.save_since(doc.heads());
  const auto first_compact = peer.save_incremental();
  (void)peer.put(crdt::kRoot, "n", std::int64_t{-1});
  (void)peer.delete_key(crdt::kRoot, "list");
  peer.commit({.message = "second", .time = 4000});
  crdt::Bytes both = peer.save_since(doc.heads());
  const crdt::Bytes second(both.begin() + static_cast<std::ptrdiff_t>(first.size()), both.end());
  const auto second_compact = peer.save_incremental();
  write(inc_dir + "/one-change.inc", first);
  write(inc_dir + "/out-of-order.inc", second);
  write(inc_dir + "/two-changes.inc", both);
  crdt::Bytes both_compact = first_compact;
  both_compact.insert(both_compact.end(), second_compact.begin(), second_compact.end());
  write(inc_dir + "/one-change-compact.inc", first_compact);
  write(inc_dir + "/two-changes-compact.inc", both_compact);
  // Another peer typing into the sample's text a character at a time and deleting one, each
  // change its own increment, joined: entries that leave out the text and the right origin,
  // some found in the changes before them in the increment.
  auto typist = crdt::Document::load(crdt::ByteView(doc.save())).value();
  typist.set_actor(crdt::ActorId::from_string("typist"));
  (void)typist.save_incremental();
  crdt::Bytes typing;
  const auto keep = [&](std::int64_t time) {
    typist.commit({.time = time});
    const auto bytes = typist.save_incremental();
    typing.insert(typing.end(), bytes.begin(), bytes.end());
  };
  for (std::size_t at = 2; at < 5; ++at) {
    (void)typist.splice_text(text, at, 0, std::string(1, "xyz"[at - 2]));
    keep(static_cast<std::int64_t>(5000 + at));
  }
  (void)typist.splice_text(text, 3, 1, "");
  keep(6000);
  write(inc_dir + "/typing-compact.inc", typing);
  write(inc_dir + "/whole.save", peer.save());
  write_body(body_dir, "peer", peer.save());
  write_changes(change_dir, "peer", both);
  return 0;
}
