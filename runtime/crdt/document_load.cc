// Loading whole saves: the state read as it is with the history left in the save's bytes until
// it is needed, or every change applied and the result compared with the saved state.
#include <algorithm>

#include "runtime/crdt/document.h"
#include "runtime/crdt/internal/decode_limits.h"
#include "runtime/crdt/internal/document_impl.h"

namespace crdt {

using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

// Gives the save's actors that `doc_actor` does not map yet their document indexes. The save's
// actor table is read before its first change and its state, so this does work once.
Result<void> intern_saved_actors(Document::Impl& d, const std::vector<ActorId>& saved,
                                 std::vector<std::uint32_t>& doc_actor) {
  for (auto i = doc_actor.size(); i < saved.size(); ++i) {
    KELP_ASSIGN_OR_RETURN(auto index, d.intern_actor(saved[i]));
    doc_actor.push_back(index);
  }
  return {};
}

// Reads a save's actors and state into an empty document, leaving its history undecoded.
Result<void> load_saved_state(Document::Impl& d, ByteView bytes) {
  std::vector<ActorId> actors;
  std::vector<std::uint32_t> doc_actor;
  std::vector<std::uint64_t> counters;
  const StateSink state = [&](std::span<Reader> columns) -> Result<void> {
    KELP_TRY(intern_saved_actors(d, actors, doc_actor));
    KELP_ASSIGN_OR_RETURN(counters, d.store.read_state(columns, doc_actor));
    return {};
  };
  d.store.set_undo_enabled(false);
  auto info = read_document_state(bytes, actors, state);
  d.store.set_undo_enabled(true);
  if (!info) return std::unexpected(std::move(info.error()));
  std::ranges::sort(info->heads);
  d.undecoded = Document::Impl::UndecodedHistory{Bytes(bytes.begin(), bytes.end()),
                                                  std::move(info->heads), info->changes,
                                                  std::move(counters)};
  return {};
}

// Decodes a save's history into the empty history of a document that holds the save's state,
// checking every change's hash and the heads.
Result<void> decode_saved_history(Document::Impl& d, ByteView bytes) {
  std::vector<ActorId> actors;
  std::vector<std::uint32_t> doc_actor;
  const auto sink = [&](const SavedChange& c) -> Result<void> {
    KELP_TRY(intern_saved_actors(d, actors, doc_actor));
    if (c.deps.empty() && d.graph.size() > 0) {
      return fail(ErrorCode::kMalformed, "a saved document with two roots");
    }
    return record_resolved(d, c.change, c.tail, c.hash, c.deps, doc_actor[c.actors[0]]);
  };
  return read_document(bytes, actors, sink, &d.graph);
}

// Whether the history made every id of the state: an actor's ids never pass the last counter of
// its last change (so later operations of any actor come after its ids in the state).
Result<void> check_state_counters(const Document::Impl& d, std::span<const std::uint64_t> greatest) {
  for (std::uint32_t actor = 0; actor < greatest.size(); ++actor) {
    if (greatest[actor] == 0) continue;
    const auto seq = d.graph.last_seq(actor);
    const auto last = seq == 0 ? std::nullopt : d.graph.change_at(actor, seq);
    if (!last || greatest[actor] > d.graph.record(*last).max_op()) {
      return fail(ErrorCode::kMalformed, "saved state: ids the history did not make");
    }
  }
  return {};
}

// Whether the state read back from a save is the state `store` holds, byte for byte.
bool same_state(const internal::OpStore& store, std::span<Reader> saved) {
  const auto ours = store.write_state();
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const auto bytes = saved[i].raw(saved[i].remaining()).value();
    if (!std::ranges::equal(bytes, ours[i].bytes())) return false;
  }
  return true;
}

}  // namespace

Result<void> Document::Impl::load_saved(ByteView bytes, SavedState saved_state) {
  if (saved_state == SavedState::kTrust && has_saved_state(bytes)) {
    return load_saved_state(*this, bytes);
  }
  // Every change applied; a saved state must then be what they built.
  std::vector<ActorId> saved_actors;
  std::vector<std::uint32_t> doc_actor, table;
  const auto sink = [&](const SavedChange& c) -> Result<void> {
    KELP_TRY(intern_saved_actors(*this, saved_actors, doc_actor));
    if (c.deps.empty() && graph.size() > 0) {
      return fail(ErrorCode::kMalformed, "a saved document with two roots");
    }
    table.clear();
    for (auto a : c.actors) table.push_back(doc_actor[a]);
    return apply_resolved(*this, c.change, c.tail, c.hash, c.deps, table);
  };
  const StateSink state = [&](std::span<Reader> columns) -> Result<void> {
    KELP_TRY(intern_saved_actors(*this, saved_actors, doc_actor));
    // Compared as written: the actor numbers of this (fresh) document are the save's.
    for (std::uint32_t i = 0; i < doc_actor.size(); ++i) {
      if (doc_actor[i] != i) return fail(ErrorCode::kInternal, "a state compared in a used document");
    }
    if (columns.size() != internal::OpStore::kStateColumns || !same_state(store, columns)) {
      return fail(ErrorCode::kMalformed, "the saved state disagrees with the saved history");
    }
    return {};
  };
  store.set_undo_enabled(false);
  auto loaded = read_document(bytes, saved_actors, sink, &graph, &state);
  store.set_undo_enabled(true);
  return loaded;
}

Result<void> Document::Impl::history() {
  if (history_error) return std::unexpected(*history_error);
  if (!undecoded) return {};
  const auto checkpoint = graph.checkpoint();
  auto decoded = internal::without_throwing("decoding the saved history", [&]() -> Result<void> {
    KELP_TRY(decode_saved_history(*this, ByteView(undecoded->save)));
    return check_state_counters(*this, undecoded->state_counters);
  });
  if (!decoded) {
    graph.rollback(checkpoint);
    history_error = std::move(decoded.error()).context("decode the saved history");
    return std::unexpected(*history_error);
  }
  undecoded.reset();
  return {};
}

}  // namespace crdt
