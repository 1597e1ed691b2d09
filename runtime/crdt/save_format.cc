// The whole-document format: the history in columns (one byte stream per field, with deltas
// where neighbouring values are alike), compressed with zlib. Loading rebuilds every change's
// canonical bytes and hash, and checks the result against the saved heads.
//
//   "KLPD" u8 version  uleb heads  32-byte hashes...  uleb raw length  zlib(raw)
//   raw: uleb actors  actor bytes...  uleb changes  uleb columns  uleb lengths...  columns...
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <set>

#include "runtime/crdt/internal/document_impl.h"

namespace crdt {

using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

constexpr std::uint8_t kMagic[4] = {'K', 'L', 'P', 'D'};
constexpr std::uint8_t kVersion = 1;
// zlib cannot expand input by more than about 1032 times.
constexpr std::uint64_t kMaxExpansion = 1032;
constexpr std::uint64_t kMaxRawBytes = 1ull << 31;

// Column ids. Their order is the order in the file and must not change.
enum Column : std::size_t {
  kChangeActor, kChangeStart, kChangeTime, kChangeMessage, kChangeDepCount, kChangeDeps,
  kChangeOpCount, kOpHead, kOpObjActor, kOpObjCounter, kOpKey, kOpElemActor, kOpElemCounter,
  kOpRightActor, kOpRightCounter, kValueTag, kValueNumber, kValueLength, kValueBytes,
  kOpIncrement, kOpMark, kOpPredCount, kOpPredActor, kOpPredCounter, kColumnCount
};

using Columns = std::array<Writer, kColumnCount>;

// A reference as two columns: actor + 1 (0 for none), and the counter as the difference from
// the previous reference in the same column, which stays small and repetitive while people type
// (runs of +1 or -1, or repeats of the same object and right neighbour).
struct RefColumn {
  Column actor;
  Column counter;
  std::uint64_t previous = 0;
};

// `table` maps the change's actor indexes to the document's.
void write_ref(Columns& c, RefColumn& col, OpRef ref, std::span<const std::uint32_t> table) {
  if (ref.is_null()) {
    c[col.actor].uleb(0);
    return;
  }
  c[col.actor].uleb(std::uint64_t{table[ref.actor]} + 1);
  c[col.counter].sleb(static_cast<std::int64_t>(ref.counter - col.previous));
  col.previous = ref.counter;
}

struct RefColumns {
  RefColumn obj{kOpObjActor, kOpObjCounter};
  RefColumn elem{kOpElemActor, kOpElemCounter};
  RefColumn right{kOpRightActor, kOpRightCounter};
  RefColumn pred{kOpPredActor, kOpPredCounter};
};

// Moves the operations of a change's tail (its canonical form, checked when the change was
// applied) into the columns without building them as values. `table` maps the change's actor
// indexes to the document's.
Result<void> transcode_ref(Reader& in, Columns& c, RefColumn& col, std::span<const std::uint32_t> t) {
  KELP_ASSIGN_OR_RETURN(auto counter, in.uleb());
  OpRef ref{counter, 0};
  if (counter != 0) {
    KELP_ASSIGN_OR_RETURN(auto actor, in.uleb_max(t.size() - 1));
    ref.actor = static_cast<std::uint32_t>(actor);
  }
  write_ref(c, col, ref, t);
  return {};
}

Result<void> transcode_value(Reader& in, Columns& c) {
  KELP_ASSIGN_OR_RETURN(auto tag, in.u8());
  c[kValueTag].u8(tag);
  switch (tag) {
    case 3: case 8: case 9: { KELP_ASSIGN_OR_RETURN(auto v, in.sleb()); c[kValueNumber].sleb(v); break; }
    case 4: { KELP_ASSIGN_OR_RETURN(auto v, in.uleb()); c[kValueNumber].uleb(v); break; }
    case 5: { KELP_ASSIGN_OR_RETURN(auto v, in.raw(8)); c[kValueNumber].raw(v); break; }
    case 6: case 7: {
      KELP_ASSIGN_OR_RETURN(auto len, in.uleb_max(in.remaining()));
      KELP_ASSIGN_OR_RETURN(auto bytes, in.raw(static_cast<std::size_t>(len)));
      c[kValueLength].uleb(len);
      c[kValueBytes].raw(bytes);
      break;
    }
    default: break;
  }
  return {};
}

Result<void> transcode_ops(Reader& in, Columns& c, RefColumns& refs, std::span<const std::uint32_t> t) {
  KELP_ASSIGN_OR_RETURN(auto nops, in.uleb());
  for (std::uint64_t k = 0; k < nops; ++k) {
    KELP_ASSIGN_OR_RETURN(auto head, in.u8());
    const auto action = static_cast<OpAction>(head & 0x07);
    const bool insert = (head & 0x08) != 0;
    c[kOpHead].u8(head);
    KELP_TRY(transcode_ref(in, c, refs.obj, t));
    if ((head & 0x10) != 0) {
      KELP_ASSIGN_OR_RETURN(auto key, in.uleb_max(in.remaining()));
      KELP_ASSIGN_OR_RETURN(auto bytes, in.raw(static_cast<std::size_t>(key)));
      c[kOpKey].uleb(key);
      c[kOpKey].raw(bytes);
    } else {
      KELP_TRY(transcode_ref(in, c, refs.elem, t));
    }
    if (insert) KELP_TRY(transcode_ref(in, c, refs.right, t));
    if (action == OpAction::kPut) KELP_TRY(transcode_value(in, c));
    if (action == OpAction::kIncrement) {
      KELP_ASSIGN_OR_RETURN(auto v, in.sleb());
      c[kOpIncrement].sleb(v);
    }
    if (action == OpAction::kMark) {
      // Canonical order: name, value, flags, end anchor; the columns keep the anchor with the
      // other right references and the value with the other values.
      KELP_ASSIGN_OR_RETURN(auto len, in.uleb_max(in.remaining()));
      KELP_ASSIGN_OR_RETURN(auto name, in.raw(static_cast<std::size_t>(len)));
      KELP_TRY(transcode_value(in, c));
      KELP_ASSIGN_OR_RETURN(auto flags, in.u8());
      KELP_TRY(transcode_ref(in, c, refs.right, t));
      c[kOpMark].uleb(len);
      c[kOpMark].raw(name);
      c[kOpMark].u8(flags);
    }
    KELP_ASSIGN_OR_RETURN(auto npred, in.uleb_max(in.remaining()));
    c[kOpPredCount].uleb(npred);
    for (std::uint64_t p = 0; p < npred; ++p) KELP_TRY(transcode_ref(in, c, refs.pred, t));
  }
  return {};
}

// Columns are run-length coded before zlib sees them: most hold long runs of one byte, and
// collapsing those first makes compression several times faster. A token is a varint h:
// h odd, a run of h >> 1 copies of the next byte; h even, h >> 1 literal bytes follow.
constexpr std::size_t kMinRun = 4;

void flush_literals(Writer& out, ByteView col, std::size_t from, std::size_t to) {
  if (to == from) return;
  out.uleb((to - from) << 1);
  out.raw(col.subspan(from, to - from));
}

void rle_pack(Writer& out, ByteView col) {
  std::size_t literal_start = 0, i = 0;
  while (i < col.size()) {
    std::size_t run = 1;
    while (i + run < col.size() && col[i + run] == col[i]) ++run;
    if (run >= kMinRun) {
      flush_literals(out, col, literal_start, i);
      out.uleb((run << 1) | 1);
      out.u8(col[i]);
      literal_start = i + run;
    }
    i += run;
  }
  flush_literals(out, col, literal_start, col.size());
}

Result<void> rle_unpack(Reader& in, std::size_t expanded, Bytes& out) {
  const std::size_t end = out.size() + expanded;
  while (out.size() < end) {
    KELP_ASSIGN_OR_RETURN(auto h, in.uleb());
    const auto n = h >> 1;
    if (n == 0 || n > end - out.size()) return fail(ErrorCode::kMalformed, "bad column run");
    if ((h & 1) != 0) {
      KELP_ASSIGN_OR_RETURN(auto byte, in.u8());
      out.insert(out.end(), static_cast<std::size_t>(n), byte);
    } else {
      KELP_ASSIGN_OR_RETURN(auto bytes, in.raw(static_cast<std::size_t>(n)));
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  return {};
}

// Level 4 of zlib: within 3% of level 6's size on long typing histories, at four fifths of the
// time.
Bytes compress(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 4);
  out.resize(size);
  return out;
}

}  // namespace

Bytes encode_document(const Document::Impl& doc) {
  const auto& graph = doc.graph;
  Columns c;
  RefColumns refs;
  std::uint64_t prev_max = 0;
  std::int64_t prev_time = 0;
  std::vector<std::uint32_t> table, deps;
  for (std::uint32_t i = 0; i < graph.size(); ++i) {
    const auto& r = graph.record(i);
    const auto details = graph.details(i);
    const auto message = details.has_message ? graph.message(i) : std::nullopt;
    Reader tail(details.tail);
    table.assign(1, r.actor());
    const auto nactors = tail.uleb().value_or(0);
    for (std::uint64_t a = 0; a < nactors; ++a) {
      const auto actor = tail.str(kMaxActorBytes).value_or(std::string{});
      table.push_back(*doc.find_actor(ActorId::from_string(actor)));
    }
    const auto time = details.time;
    c[kChangeActor].uleb(r.actor());
    c[kChangeStart].sleb(static_cast<std::int64_t>(r.start_op() - prev_max - 1));
    c[kChangeTime].sleb(time - prev_time);
    c[kChangeMessage].u8(message ? 1 : 0);
    if (message) c[kChangeMessage].str(*message);
    deps.clear();
    details.for_each_dep(i, [&](std::uint32_t d) { deps.push_back(d); });
    c[kChangeDepCount].uleb(deps.size());
    std::ranges::sort(deps, std::greater<>());
    for (auto d : deps) c[kChangeDeps].uleb(i - d);
    c[kChangeOpCount].uleb(r.op_count);
    (void)transcode_ops(tail, c, refs, table);  // the tail was checked when the change was applied
    prev_max = r.max_op();
    prev_time = time;
  }

  Writer raw;
  raw.uleb(doc.actors.size());
  for (const auto& a : doc.actors) {
    raw.uleb(a.bytes.size());
    raw.raw(ByteView(a.bytes));
  }
  raw.uleb(graph.size());
  raw.uleb(kColumnCount);
  std::array<Writer, kColumnCount> packed;
  for (std::size_t i = 0; i < kColumnCount; ++i) rle_pack(packed[i], ByteView(c[i].bytes()));
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    raw.uleb(c[i].size());
    raw.uleb(packed[i].size());
  }
  for (auto& col : packed) raw.raw(ByteView(col.bytes()));

  Writer out;
  out.raw(ByteView(kMagic));
  out.u8(kVersion);
  const auto heads = graph.heads();
  out.uleb(heads.size());
  for (auto h : heads) out.raw(ByteView(graph.record(h).hash.bytes));
  out.uleb(raw.size());
  out.raw(ByteView(compress(raw.bytes())));
  return out.take();
}

bool is_document_save(ByteView bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), kMagic, 4) == 0;
}

namespace {

class ColumnReader {
 public:
  // Expands the run-length coded columns into `storage`, which must outlive the reader.
  static Result<ColumnReader> open(Reader& r, Bytes& storage) {
    ColumnReader out;
    KELP_ASSIGN_OR_RETURN(auto count, r.uleb());
    if (count != kColumnCount) return fail(ErrorCode::kMalformed, "unknown column layout");
    std::array<std::uint64_t, kColumnCount> expanded{}, packed{};
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kColumnCount; ++i) {
      KELP_ASSIGN_OR_RETURN(expanded[i], r.uleb_max(kMaxRawBytes));
      KELP_ASSIGN_OR_RETURN(packed[i], r.uleb_max(r.remaining()));
      total += expanded[i];
    }
    if (total > kMaxRawBytes) return fail(ErrorCode::kMalformed, "implausible document size");
    storage.clear();
    storage.reserve(static_cast<std::size_t>(total));
    for (std::size_t i = 0; i < kColumnCount; ++i) {
      KELP_ASSIGN_OR_RETURN(auto view, r.raw(static_cast<std::size_t>(packed[i])));
      Reader column(view);
      KELP_TRY(rle_unpack(column, static_cast<std::size_t>(expanded[i]), storage));
      if (!column.done()) return fail(ErrorCode::kMalformed, "bad column run");
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < kColumnCount; ++i) {
      out.readers_.emplace_back(ByteView(storage).subspan(at, static_cast<std::size_t>(expanded[i])));
      at += static_cast<std::size_t>(expanded[i]);
    }
    return out;
  }
  Reader& operator[](Column c) { return readers_[c]; }

  Result<OpRef> ref(RefColumn& col, std::size_t actors) {
    KELP_ASSIGN_OR_RETURN(auto a, readers_[col.actor].uleb_max(actors));
    if (a == 0) return OpRef{};
    KELP_ASSIGN_OR_RETURN(auto delta, readers_[col.counter].sleb());
    const auto target = col.previous + static_cast<std::uint64_t>(delta);
    if (target == 0 || target > kMaxCounter) return fail(ErrorCode::kMalformed, "bad reference");
    col.previous = target;
    return OpRef{target, static_cast<std::uint32_t>(a - 1)};
  }

  // Reads a value into `out`, reusing a string's storage where it can.
  Result<void> value(ScalarValue& out) {
    KELP_ASSIGN_OR_RETURN(auto tag, readers_[kValueTag].u8());
    switch (tag) {
      case 0: out = Null{}; return {};
      case 1: out = false; return {};
      case 2: out = true; return {};
      case 3: { KELP_ASSIGN_OR_RETURN(auto v, readers_[kValueNumber].sleb()); out = v; return {}; }
      case 4: { KELP_ASSIGN_OR_RETURN(auto v, readers_[kValueNumber].uleb()); out = v; return {}; }
      case 5: { KELP_ASSIGN_OR_RETURN(auto v, readers_[kValueNumber].f64()); out = v; return {}; }
      case 6: case 7: {
        KELP_ASSIGN_OR_RETURN(auto len, readers_[kValueLength].uleb_max(readers_[kValueBytes].remaining()));
        KELP_ASSIGN_OR_RETURN(auto bytes, readers_[kValueBytes].raw(static_cast<std::size_t>(len)));
        if (tag == 7) {
          out = Bytes(bytes.begin(), bytes.end());
        } else if (auto* s = std::get_if<std::string>(&out)) {
          s->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        } else {
          out = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        return {};
      }
      case 8: { KELP_ASSIGN_OR_RETURN(auto v, readers_[kValueNumber].sleb()); out = Counter{v}; return {}; }
      case 9: { KELP_ASSIGN_OR_RETURN(auto v, readers_[kValueNumber].sleb()); out = Timestamp{v}; return {}; }
      default: return fail(ErrorCode::kMalformed, "unknown value type");
    }
  }

 private:
  std::vector<Reader> readers_;
};

// Reads one operation into `op`, reusing its storage; every field is overwritten.
Result<void> read_op_into(ColumnReader& c, RefColumns& refs, std::size_t actors, Op& op) {
  KELP_ASSIGN_OR_RETURN(auto head, c[kOpHead].u8());
  if ((head & ~0x1f) != 0 || (head & 0x07) > 6) return fail(ErrorCode::kMalformed, "unknown operation kind");
  op.action = static_cast<OpAction>(head & 0x07);
  op.insert = (head & 0x08) != 0;
  KELP_ASSIGN_OR_RETURN(op.obj, c.ref(refs.obj, actors));
  op.elem = OpRef{};
  op.origin_right = OpRef{};
  if ((head & 0x10) != 0) {
    KELP_ASSIGN_OR_RETURN(op.key, c[kOpKey].str(c[kOpKey].remaining()));
  } else {
    op.key.reset();
    KELP_ASSIGN_OR_RETURN(op.elem, c.ref(refs.elem, actors));
  }
  if (op.insert || op.action == OpAction::kMark) {
    KELP_ASSIGN_OR_RETURN(op.origin_right, c.ref(refs.right, actors));
  }
  if (op.action == OpAction::kPut || op.action == OpAction::kMark) {
    KELP_TRY(c.value(op.value));
  } else {
    op.value = Null{};
  }
  op.increment = 0;
  if (op.action == OpAction::kIncrement) { KELP_ASSIGN_OR_RETURN(op.increment, c[kOpIncrement].sleb()); }
  op.mark_name.clear();
  op.mark_flags = 0;
  if (op.action == OpAction::kMark) {
    KELP_ASSIGN_OR_RETURN(op.mark_name, c[kOpMark].str(c[kOpMark].remaining()));
    KELP_ASSIGN_OR_RETURN(op.mark_flags, c[kOpMark].u8());
  }
  KELP_ASSIGN_OR_RETURN(auto npred, c[kOpPredCount].uleb_max(c[kOpPredActor].remaining()));
  op.pred.clear();
  for (std::uint64_t i = 0; i < npred; ++i) {
    KELP_ASSIGN_OR_RETURN(auto p, c.ref(refs.pred, actors));
    if (p.is_null()) return fail(ErrorCode::kMalformed, "null predecessor");
    op.pred.push_back(p);
  }
  return {};
}

Result<Bytes> inflate_body(Reader& r) {
  KELP_ASSIGN_OR_RETURN(auto raw_len, r.uleb());
  const auto packed = r.raw(r.remaining()).value();
  if (raw_len > kMaxRawBytes || raw_len > kMaxExpansion * packed.size() + 64) {
    return fail(ErrorCode::kMalformed, "implausible document size");
  }
  Bytes raw(static_cast<std::size_t>(raw_len));
  uLongf size = static_cast<uLongf>(raw_len);
  if (uncompress(raw.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
      size != raw_len) {
    return fail(ErrorCode::kMalformed, "corrupt compressed document");
  }
  return raw;
}

Result<void> read_changes(Reader& r, ColumnReader& c, const std::vector<ActorId>& actors,
                          const std::function<Result<void>(const SavedChange&)>& sink,
                          const internal::CausalGraph* history, std::vector<ChangeHash>& heads) {
  KELP_ASSIGN_OR_RETURN(auto count, r.uleb_max(c[kChangeActor].remaining()));
  std::vector<std::uint64_t> seqs(actors.size(), 0);
  // The hashes so far, for the dependencies of later changes: kept here, or read back from the
  // history the sink builds in the same order.
  internal::PagedVector<ChangeHash> own;
  const auto hash_at = [&](std::uint32_t i) -> const ChangeHash& {
    return history != nullptr ? history->record(i).hash : own[i];
  };
  std::vector<bool> has_child;
  std::vector<std::uint32_t> deps, table;
  // Reused from one change to the next, so that their storage is allocated once.
  Change change;
  Bytes scratch;  // where each change's canonical bytes are rebuilt
  RefColumns refs;
  std::uint64_t prev_max = 0;
  std::int64_t time = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    KELP_ASSIGN_OR_RETURN(auto actor, c[kChangeActor].uleb_max(actors.size() - 1));
    KELP_ASSIGN_OR_RETURN(auto start_delta, c[kChangeStart].sleb());
    const std::uint64_t start = prev_max + 1 + static_cast<std::uint64_t>(start_delta);
    KELP_ASSIGN_OR_RETURN(auto dt, c[kChangeTime].sleb());
    time = static_cast<std::int64_t>(static_cast<std::uint64_t>(time) + static_cast<std::uint64_t>(dt));
    KELP_ASSIGN_OR_RETURN(auto has_message, c[kChangeMessage].u8());
    if (has_message > 1) return fail(ErrorCode::kMalformed, "bad message flag");
    change.message.reset();
    if (has_message == 1) { KELP_ASSIGN_OR_RETURN(change.message, c[kChangeMessage].str(c[kChangeMessage].remaining())); }
    KELP_ASSIGN_OR_RETURN(auto ndeps, c[kChangeDepCount].uleb_max(i));
    change.deps.clear();
    deps.clear();
    for (std::uint64_t k = 0; k < ndeps; ++k) {
      KELP_ASSIGN_OR_RETURN(auto back, c[kChangeDeps].uleb_max(i));
      if (back == 0) return fail(ErrorCode::kMalformed, "a change depends on itself");
      const auto dep = static_cast<std::uint32_t>(i - back);
      if (std::ranges::find(deps, dep) != deps.end()) return fail(ErrorCode::kMalformed, "repeated dependency");
      deps.push_back(dep);
      change.deps.push_back(hash_at(dep));
      has_child[dep] = true;
    }
    KELP_ASSIGN_OR_RETURN(auto nops, c[kChangeOpCount].uleb_max(c[kOpHead].remaining()));
    if (nops == 0 || start == 0 || start + nops - 1 > kMaxCounter) {
      return fail(ErrorCode::kMalformed, "bad operation counters");
    }
    change.ops.resize(static_cast<std::size_t>(nops));
    for (auto& op : change.ops) KELP_TRY(read_op_into(c, refs, actors.size(), op));
    if (++seqs[actor] > kMaxSeq) return fail(ErrorCode::kMalformed, "bad sequence number");
    change.seq = seqs[actor];
    change.start_op = start;
    change.time = time;
    localize_in_place(actors, static_cast<std::uint32_t>(actor), change, table);
    const auto encoded = encode_change_in(change, scratch);
    const ChangeHash hash = hash_bytes(encoded.bytes);
    has_child.push_back(false);
    KELP_TRY(sink(SavedChange{change, encoded.bytes, encoded.bytes.subspan(encoded.tail_at), hash, deps, table}));
    if (history == nullptr) {
      own.push_back(hash);
    } else if (history->size() != i + 1) {
      return fail(ErrorCode::kInternal, "the loaded history is out of step with the save");
    }
    prev_max = start + nops - 1;
  }
  for (std::size_t i = 0; i < has_child.size(); ++i) {
    if (!has_child[i]) heads.push_back(hash_at(static_cast<std::uint32_t>(i)));
  }
  return {};
}

}  // namespace

Result<void> read_document(ByteView bytes, std::vector<ActorId>& actors,
                          const std::function<Result<void>(const SavedChange&)>& sink,
                          const internal::CausalGraph* history) {
  Reader r(bytes);
  KELP_TRY(r.raw(4));
  KELP_ASSIGN_OR_RETURN(auto version, r.u8());
  if (version != kVersion) return fail(ErrorCode::kMalformed, "unknown document format version");
  KELP_ASSIGN_OR_RETURN(auto nheads, r.uleb_max(r.remaining() / 32));
  std::vector<ChangeHash> saved_heads(static_cast<std::size_t>(nheads));
  for (auto& h : saved_heads) {
    KELP_ASSIGN_OR_RETURN(auto raw, r.raw(32));
    std::copy(raw.begin(), raw.end(), h.bytes.begin());
  }
  KELP_ASSIGN_OR_RETURN(auto raw, inflate_body(r));
  Reader body{ByteView(raw)};
  KELP_ASSIGN_OR_RETURN(auto nactors, body.uleb_max(body.remaining()));
  actors.clear();
  for (std::uint64_t i = 0; i < nactors; ++i) {
    KELP_ASSIGN_OR_RETURN(auto a, body.str(kMaxActorBytes));
    if (a.empty()) return fail(ErrorCode::kMalformed, "empty actor id");
    actors.push_back(ActorId::from_string(a));
  }
  Reader counts = body;  // the change count precedes the columns
  KELP_TRY(body.uleb());
  Bytes column_storage;
  KELP_ASSIGN_OR_RETURN(auto columns, ColumnReader::open(body, column_storage));
  std::vector<ChangeHash> heads;
  if (actors.empty()) {
    KELP_ASSIGN_OR_RETURN(auto n, counts.uleb());
    if (n != 0) return fail(ErrorCode::kMalformed, "changes without actors");
  } else {
    KELP_TRY(read_changes(counts, columns, actors, sink, history, heads));
  }
  // Any damage to a change shows up as a different hash somewhere along the chain.
  std::ranges::sort(heads);
  std::ranges::sort(saved_heads);
  if (heads != saved_heads) {
    return fail(ErrorCode::kMalformed, "the saved heads do not match the saved changes");
  }
  return {};
}

Result<std::vector<Incoming>> decode_document(ByteView bytes) {
  std::vector<ActorId> actors;
  std::vector<Incoming> out;
  KELP_TRY(read_document(bytes, actors, [&](const SavedChange& c) -> Result<void> {
    out.push_back(Incoming{Bytes(c.bytes.begin(), c.bytes.end()), c.hash, c.change});
    return {};
  }));
  return out;
}

}  // namespace crdt
