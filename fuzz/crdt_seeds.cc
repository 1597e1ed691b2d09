// Writes seed inputs for the CRDT fuzz targets: real whole saves and increments.
//   crdt_seeds <load corpus dir> <load_incremental corpus dir>
#include <fstream>
#include <string>

#include "fuzz/crdt_sample.h"

namespace {

void write(const std::string& path, const crdt::Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string load_dir = argv[1], inc_dir = argv[2];
  auto doc = kelp_fuzz::sample_document();
  write(load_dir + "/sample.save", doc.save());
  crdt::Document empty(crdt::ActorId::from_string("empty"));
  write(load_dir + "/empty.save", empty.save());

  // Increments that continue the sample, as a peer would send them.
  auto peer = crdt::Document::load(crdt::ByteView(doc.save())).value();
  peer.set_actor(crdt::ActorId::from_string("peer"));
  (void)peer.save_incremental();
  const auto text = std::get<crdt::ObjectRef>(*peer.get(crdt::kRoot, "text").value()).id;
  (void)peer.splice_text(text, 0, 1, "J");
  (void)peer.unmark(text, 1, 3, "bold", crdt::ExpandMark::kNone);
  peer.commit({.time = 3000});
  const auto first = peer.save_incremental();
  (void)peer.put(crdt::kRoot, "n", std::int64_t{-1});
  (void)peer.delete_key(crdt::kRoot, "list");
  peer.commit({.message = "second", .time = 4000});
  const auto second = peer.save_incremental();
  write(inc_dir + "/one-change.inc", first);
  write(inc_dir + "/out-of-order.inc", second);
  crdt::Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  write(inc_dir + "/two-changes.inc", both);
  write(inc_dir + "/whole.save", peer.save());
  return 0;
}
