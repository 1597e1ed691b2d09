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

// A reference as two columns: actor + 1 (0 for none) and the distance back from the op's own
// counter, which is small and repetitive when people type.
void write_ref(Columns& c, Column actor, Column counter, OpRef ref, std::uint64_t own) {
  if (ref.is_null()) {
    c[actor].uleb(0);
    return;
  }
  c[actor].uleb(std::uint64_t{ref.actor} + 1);
  c[counter].sleb(static_cast<std::int64_t>(own - ref.counter));
}

void write_value(Columns& c, const ScalarValue& value) {
  Writer tagged;
  write_scalar(tagged, value);
  c[kValueTag].u8(tagged.bytes()[0]);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          c[kValueNumber].sleb(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          c[kValueNumber].uleb(v);
        } else if constexpr (std::is_same_v<T, double>) {
          c[kValueNumber].f64(v);
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
          c[kValueLength].uleb(v.size());
          c[kValueBytes].raw(ByteView(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
        } else if constexpr (std::is_same_v<T, Counter>) {
          c[kValueNumber].sleb(v.value);
        } else if constexpr (std::is_same_v<T, Timestamp>) {
          c[kValueNumber].sleb(v.millis);
        }
      },
      value);
}

void write_op(Columns& c, const Op& op, std::uint64_t own) {
  std::uint8_t head = static_cast<std::uint8_t>(op.action);
  if (op.insert) head |= 0x08;
  if (op.key) head |= 0x10;
  c[kOpHead].u8(head);
  write_ref(c, kOpObjActor, kOpObjCounter, op.obj, own);
  if (op.key) {
    c[kOpKey].str(*op.key);
  } else {
    write_ref(c, kOpElemActor, kOpElemCounter, op.elem, own);
  }
  if (op.insert || op.action == OpAction::kMark) {
    write_ref(c, kOpRightActor, kOpRightCounter, op.origin_right, own);
  }
  if (op.action == OpAction::kPut || op.action == OpAction::kMark) write_value(c, op.value);
  if (op.action == OpAction::kIncrement) c[kOpIncrement].sleb(op.increment);
  if (op.action == OpAction::kMark) {
    c[kOpMark].str(op.mark_name);
    c[kOpMark].u8(op.mark_flags);
  }
  c[kOpPredCount].uleb(op.pred.size());
  for (const auto& p : op.pred) write_ref(c, kOpPredActor, kOpPredCounter, p, own);
}

// Rewrites a change's refs from its own actor table to the document's.
Op to_doc(const Op& op, const std::vector<std::uint32_t>& table) {
  Op out = op;
  for (OpRef* ref : {&out.obj, &out.elem, &out.origin_right}) {
    if (!ref->is_null()) ref->actor = table[ref->actor];
  }
  for (auto& p : out.pred) p.actor = table[p.actor];
  return out;
}

Bytes compress(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
  out.resize(size);
  return out;
}

}  // namespace

Bytes encode_document(const Document::Impl& doc) {
  const auto& graph = doc.graph;
  Columns c;
  std::uint64_t prev_max = 0;
  std::int64_t prev_time = 0;
  for (std::uint32_t i = 0; i < graph.size(); ++i) {
    const auto& r = graph.record(i);
    auto change = decode_change(graph.bytes(i));  // stored bytes were checked when applied
    std::vector<std::uint32_t> table;
    for (const auto& a : change->actors) table.push_back(*doc.find_actor(a));
    c[kChangeActor].uleb(r.actor);
    c[kChangeStart].sleb(static_cast<std::int64_t>(r.start_op - prev_max - 1));
    c[kChangeTime].sleb(r.time - prev_time);
    c[kChangeMessage].u8(change->message ? 1 : 0);
    if (change->message) c[kChangeMessage].str(*change->message);
    const auto deps = graph.deps(i);
    c[kChangeDepCount].uleb(deps.size());
    std::vector<std::uint32_t> sorted(deps.begin(), deps.end());
    std::ranges::sort(sorted, std::greater<>());
    for (auto d : sorted) c[kChangeDeps].uleb(i - d);
    c[kChangeOpCount].uleb(r.op_count);
    for (std::size_t k = 0; k < change->ops.size(); ++k) {
      write_op(c, to_doc(change->ops[k], table), r.start_op + k);
    }
    prev_max = r.max_op();
    prev_time = r.time;
  }

  Writer raw;
  raw.uleb(doc.actors.size());
  for (const auto& a : doc.actors) {
    raw.uleb(a.bytes.size());
    raw.raw(ByteView(a.bytes));
  }
  raw.uleb(graph.size());
  raw.uleb(kColumnCount);
  for (auto& col : c) raw.uleb(col.size());
  for (auto& col : c) raw.raw(ByteView(col.bytes()));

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
  static Result<ColumnReader> open(Reader& r) {
    ColumnReader out;
    KELP_ASSIGN_OR_RETURN(auto count, r.uleb());
    if (count != kColumnCount) return fail(ErrorCode::kMalformed, "unknown column layout");
    std::array<std::uint64_t, kColumnCount> lengths{};
    for (auto& len : lengths) { KELP_ASSIGN_OR_RETURN(len, r.uleb_max(r.remaining())); }
    for (std::size_t i = 0; i < kColumnCount; ++i) {
      KELP_ASSIGN_OR_RETURN(auto view, r.raw(static_cast<std::size_t>(lengths[i])));
      out.readers_.emplace_back(view);
    }
    return out;
  }
  Reader& operator[](Column c) { return readers_[c]; }

  Result<OpRef> ref(Column actor, Column counter, std::uint64_t own, std::size_t actors) {
    KELP_ASSIGN_OR_RETURN(auto a, readers_[actor].uleb_max(actors));
    if (a == 0) return OpRef{};
    KELP_ASSIGN_OR_RETURN(auto back, readers_[counter].sleb());
    const auto target = own - static_cast<std::uint64_t>(back);
    if (target == 0 || target > kMaxCounter) return fail(ErrorCode::kMalformed, "bad reference");
    return OpRef{target, static_cast<std::uint32_t>(a - 1)};
  }

  Result<ScalarValue> value() {
    KELP_ASSIGN_OR_RETURN(auto tag, readers_[kValueTag].u8());
    Writer w;  // rebuild the tagged form and let the one scalar reader check it
    w.u8(tag);
    switch (tag) {
      case 3: case 8: case 9: {
        KELP_ASSIGN_OR_RETURN(auto v, readers_[kValueNumber].sleb());
        w.sleb(v);
        break;
      }
      case 4: {
        KELP_ASSIGN_OR_RETURN(auto v, readers_[kValueNumber].uleb());
        w.uleb(v);
        break;
      }
      case 5: {
        KELP_ASSIGN_OR_RETURN(auto v, readers_[kValueNumber].f64());
        w.f64(v);
        break;
      }
      case 6: case 7: {
        KELP_ASSIGN_OR_RETURN(auto len, readers_[kValueLength].uleb_max(readers_[kValueBytes].remaining()));
        KELP_ASSIGN_OR_RETURN(auto bytes, readers_[kValueBytes].raw(static_cast<std::size_t>(len)));
        w.uleb(len);
        w.raw(bytes);
        break;
      }
      default: break;
    }
    Reader r(ByteView(w.bytes()));
    return read_scalar(r);
  }

 private:
  std::vector<Reader> readers_;
};

Result<Op> read_op(ColumnReader& c, std::uint64_t own, std::size_t actors) {
  Op op;
  KELP_ASSIGN_OR_RETURN(auto head, c[kOpHead].u8());
  if ((head & ~0x1f) != 0 || (head & 0x07) > 6) return fail(ErrorCode::kMalformed, "unknown operation kind");
  op.action = static_cast<OpAction>(head & 0x07);
  op.insert = (head & 0x08) != 0;
  KELP_ASSIGN_OR_RETURN(op.obj, c.ref(kOpObjActor, kOpObjCounter, own, actors));
  if ((head & 0x10) != 0) {
    KELP_ASSIGN_OR_RETURN(op.key, c[kOpKey].str(c[kOpKey].remaining()));
  } else {
    KELP_ASSIGN_OR_RETURN(op.elem, c.ref(kOpElemActor, kOpElemCounter, own, actors));
  }
  if (op.insert || op.action == OpAction::kMark) {
    KELP_ASSIGN_OR_RETURN(op.origin_right, c.ref(kOpRightActor, kOpRightCounter, own, actors));
  }
  if (op.action == OpAction::kPut || op.action == OpAction::kMark) { KELP_ASSIGN_OR_RETURN(op.value, c.value()); }
  if (op.action == OpAction::kIncrement) { KELP_ASSIGN_OR_RETURN(op.increment, c[kOpIncrement].sleb()); }
  if (op.action == OpAction::kMark) {
    KELP_ASSIGN_OR_RETURN(op.mark_name, c[kOpMark].str(c[kOpMark].remaining()));
    KELP_ASSIGN_OR_RETURN(op.mark_flags, c[kOpMark].u8());
  }
  KELP_ASSIGN_OR_RETURN(auto npred, c[kOpPredCount].uleb_max(c[kOpPredActor].remaining()));
  for (std::uint64_t i = 0; i < npred; ++i) {
    KELP_ASSIGN_OR_RETURN(auto p, c.ref(kOpPredActor, kOpPredCounter, own, actors));
    if (p.is_null()) return fail(ErrorCode::kMalformed, "null predecessor");
    op.pred.push_back(p);
  }
  return op;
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

struct SavedHistory {
  std::vector<ActorId> actors;
  std::vector<Incoming> changes;
};

Result<void> read_changes(Reader& r, ColumnReader& c, SavedHistory& out) {
  KELP_ASSIGN_OR_RETURN(auto count, r.uleb_max(c[kChangeActor].remaining()));
  std::vector<std::uint64_t> seqs(out.actors.size(), 0);
  std::vector<std::uint64_t> max_ops;
  std::uint64_t prev_max = 0;
  std::int64_t time = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    KELP_ASSIGN_OR_RETURN(auto actor, c[kChangeActor].uleb_max(out.actors.size() - 1));
    KELP_ASSIGN_OR_RETURN(auto start_delta, c[kChangeStart].sleb());
    const std::uint64_t start = prev_max + 1 + static_cast<std::uint64_t>(start_delta);
    KELP_ASSIGN_OR_RETURN(auto dt, c[kChangeTime].sleb());
    time = static_cast<std::int64_t>(static_cast<std::uint64_t>(time) + static_cast<std::uint64_t>(dt));
    std::optional<std::string> message;
    KELP_ASSIGN_OR_RETURN(auto has_message, c[kChangeMessage].u8());
    if (has_message > 1) return fail(ErrorCode::kMalformed, "bad message flag");
    if (has_message == 1) { KELP_ASSIGN_OR_RETURN(message, c[kChangeMessage].str(c[kChangeMessage].remaining())); }
    KELP_ASSIGN_OR_RETURN(auto ndeps, c[kChangeDepCount].uleb_max(i));
    std::vector<ChangeHash> deps;
    for (std::uint64_t k = 0; k < ndeps; ++k) {
      KELP_ASSIGN_OR_RETURN(auto back, c[kChangeDeps].uleb_max(i));
      if (back == 0) return fail(ErrorCode::kMalformed, "a change depends on itself");
      deps.push_back(out.changes[static_cast<std::size_t>(i - back)].hash);
    }
    KELP_ASSIGN_OR_RETURN(auto nops, c[kChangeOpCount].uleb_max(c[kOpHead].remaining()));
    if (nops == 0 || start == 0 || start + nops - 1 > kMaxCounter) {
      return fail(ErrorCode::kMalformed, "bad operation counters");
    }
    std::vector<Op> ops;
    ops.reserve(static_cast<std::size_t>(nops));
    for (std::uint64_t k = 0; k < nops; ++k) {
      KELP_ASSIGN_OR_RETURN(auto op, read_op(c, start + k, out.actors.size()));
      ops.push_back(std::move(op));
    }
    if (++seqs[actor] > kMaxSeq) return fail(ErrorCode::kMalformed, "bad sequence number");
    Change change = localize(out.actors, static_cast<std::uint32_t>(actor), seqs[actor], start, time,
                             std::move(message), std::move(deps), std::move(ops));
    Bytes bytes = encode_change(change);
    const auto hash = hash_bytes(bytes);
    out.changes.push_back(Incoming{std::move(bytes), hash, std::move(change)});
    prev_max = start + nops - 1;
  }
  return {};
}

// The heads of the rebuilt history must be the saved ones: any damage to a change shows up as
// a different hash somewhere along the chain.
Result<void> check_heads(const std::vector<Incoming>& changes, std::vector<ChangeHash> saved) {
  std::set<ChangeHash> heads;
  for (const auto& in : changes) {
    heads.insert(in.hash);
    for (const auto& d : in.change.deps) heads.erase(d);
  }
  std::ranges::sort(saved);
  if (!std::ranges::equal(heads, saved)) {
    return fail(ErrorCode::kMalformed, "the saved heads do not match the saved changes");
  }
  return {};
}

}  // namespace

Result<std::vector<Incoming>> decode_document(ByteView bytes) {
  Reader r(bytes);
  KELP_TRY(r.raw(4));
  KELP_ASSIGN_OR_RETURN(auto version, r.u8());
  if (version != kVersion) return fail(ErrorCode::kMalformed, "unknown document format version");
  KELP_ASSIGN_OR_RETURN(auto nheads, r.uleb_max(r.remaining() / 32));
  std::vector<ChangeHash> heads(static_cast<std::size_t>(nheads));
  for (auto& h : heads) {
    KELP_ASSIGN_OR_RETURN(auto raw, r.raw(32));
    std::copy(raw.begin(), raw.end(), h.bytes.begin());
  }
  KELP_ASSIGN_OR_RETURN(auto raw, inflate_body(r));
  Reader body{ByteView(raw)};
  SavedHistory history;
  KELP_ASSIGN_OR_RETURN(auto nactors, body.uleb_max(body.remaining()));
  for (std::uint64_t i = 0; i < nactors; ++i) {
    KELP_ASSIGN_OR_RETURN(auto a, body.str(kMaxActorBytes));
    if (a.empty()) return fail(ErrorCode::kMalformed, "empty actor id");
    history.actors.push_back(ActorId::from_string(a));
  }
  Reader counts = body;  // the change count precedes the columns
  KELP_TRY(body.uleb());
  KELP_ASSIGN_OR_RETURN(auto columns, ColumnReader::open(body));
  if (history.actors.empty()) {
    KELP_ASSIGN_OR_RETURN(auto n, counts.uleb());
    if (n != 0) return fail(ErrorCode::kMalformed, "changes without actors");
  } else {
    KELP_TRY(read_changes(counts, columns, history));
  }
  KELP_TRY(check_heads(history.changes, std::move(heads)));
  return std::move(history.changes);
}

}  // namespace crdt
