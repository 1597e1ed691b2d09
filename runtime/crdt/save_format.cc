// The whole-document format: the history in columns (one byte stream per field, with deltas
// where neighbouring values are alike) and the state in columns of its own (written and read by
// the op store), compressed with zlib. Reading the history rebuilds every change's canonical
// bytes and hash, and checks the result against the saved heads; reading the state alone steps
// over the history. Every size it reads is checked against the limits (DESIGN.md, Limits)
// before anything is allocated for it.
//
//   "KLPD" u8 version  uleb heads  32-byte hashes...  uleb raw length  zlib(raw)
//   raw: uleb actors  actor bytes...  uleb changes  history column set  state column set
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <numeric>
#include <set>

#include "runtime/crdt/internal/columns.h"
#include "runtime/crdt/internal/decode_limits.h"
#include "runtime/crdt/internal/op_runs.h"
#include "runtime/crdt/internal/document_impl.h"

namespace crdt {

using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

constexpr std::uint8_t kSaveMagic[4] = {'K', 'L', 'P', 'D'};
// Version 2 carries the state beside the history; version 1 (the history alone) still loads.
constexpr std::uint8_t kVersion = 2;
constexpr std::uint8_t kHistoryOnly = 1;
// zlib cannot expand input by more than about 1032 times.
constexpr std::uint64_t kMaxInflateRatio = 1032;
// The body after zlib, and the columns after run-length decoding, never exceed these.
constexpr std::uint64_t kMaxBodyBytes = 256ull << 20;
using internal::kMaxColumnBytes;
// All in all, the columns expand to at most this many times the whole save, plus an allowance
// for small saves. Typing histories expand 15 to 35 times.
constexpr std::uint64_t kMaxSaveExpansion = 256;
constexpr std::uint64_t kColumnAllowance = 1ull << 20;
// zlib level 4: within 3% of level 6's size on long typing histories, at four fifths of the time.
constexpr int kZlibLevel = 4;

// The most column bytes a save of `save_bytes` may expand to.
std::uint64_t column_limit(std::size_t save_bytes) {
  return std::min(kMaxColumnBytes, kMaxSaveExpansion * save_bytes + kColumnAllowance);
}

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

Bytes compress(ByteView raw, int level) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
  out.resize(size);
  return out;
}

// Writes every change of the history into the columns.
Columns write_columns(const Document::Impl& doc) {
  const auto& graph = doc.graph;
  Columns c;
  RefColumns refs;
  std::uint64_t prev_max = 0;
  std::int64_t prev_time = 0;
  std::vector<std::uint32_t> table, deps;
  Bytes scratch;  // a packed tail, unpacked
  for (std::uint32_t i = 0; i < graph.size(); ++i) {
    const auto& r = graph.record(i);
    const auto details = graph.details(i);
    const auto message = details.has_message ? graph.message(i) : std::nullopt;
    Reader tail(doc.canonical_tail(i, scratch));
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
  return c;
}

// The body: the actor table, the change count, the history's columns, then the state's.
Bytes write_body(const Document::Impl& doc, const Columns& c, std::span<const Writer> state,
                 bool cut_runs) {
  Writer raw;
  raw.uleb(doc.actors.size());
  for (const auto& a : doc.actors) {
    raw.uleb(a.bytes.size());
    raw.raw(ByteView(a.bytes));
  }
  raw.uleb(doc.graph.size());
  internal::write_column_set(raw, c, cut_runs);
  internal::write_column_set(raw, state, cut_runs);
  return raw.take();
}

Bytes wrap(ByteView body, std::span<const ChangeHash> heads, int level) {
  Writer out;
  out.raw(ByteView(kSaveMagic));
  out.u8(kVersion);
  out.uleb(heads.size());
  for (const auto& h : heads) out.raw(ByteView(h.bytes));
  out.uleb(body.size());
  out.raw(ByteView(compress(body, level)));
  return out.take();
}

}  // namespace

Bytes encode_document(const Document::Impl& doc) {
  const Columns c = write_columns(doc);
  const auto state = doc.store.write_state();
  std::vector<ChangeHash> heads;
  for (auto h : doc.graph.heads()) heads.push_back(doc.graph.record(h).hash);
  auto saved = wrap(write_body(doc, c, state, false), heads, kZlibLevel);
  const auto expanded = internal::expanded_size(c) + internal::expanded_size(state);
  if (expanded <= column_limit(saved.size())) return saved;
  // Mostly long runs, which zlib would fold past what the reader allows: with cut runs and
  // stored blocks, the save is at least a 64th of its columns.
  return wrap(write_body(doc, c, state, true), heads, Z_NO_COMPRESSION);
}

Bytes wrap_document_body(ByteView body, std::span<const ChangeHash> heads) {
  return wrap(body, heads, kZlibLevel);
}

bool is_document_save(ByteView bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), kSaveMagic, 4) == 0;
}

namespace {

class ColumnReader {
 public:
  // Expands the run-length coded columns, at most `limit` bytes in all, into `storage`, which
  // must outlive the reader.
  static Result<ColumnReader> open(Reader& r, std::uint64_t limit, Bytes& storage) {
    ColumnReader out;
    KELP_ASSIGN_OR_RETURN(out.readers_, internal::read_column_set(r, kColumnCount, limit, storage));
    return out;
  }
  // Every column has been read to its end.
  bool all_read() const {
    return std::ranges::all_of(readers_, [](const Reader& r) { return r.done(); });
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
  op.run = 1;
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
    if (op.mark_flags > 15) return fail(ErrorCode::kMalformed, "unknown mark flags");
  }
  KELP_ASSIGN_OR_RETURN(auto npred, c[kOpPredCount].count_within(c[kOpPredActor].remaining()));
  op.pred.clear();
  for (std::uint64_t i = 0; i < npred; ++i) {
    KELP_ASSIGN_OR_RETURN(auto p, c.ref(refs.pred, actors));
    if (p.is_null()) return fail(ErrorCode::kMalformed, "null predecessor");
    op.pred.push_back(p);
  }
  return {};
}

// Inflates exactly `expected` bytes into a buffer that grows with what zlib produces, so a
// declared length costs memory only as far as the compressed bytes back it.
Result<Bytes> inflate_exactly(ByteView packed, std::size_t expected) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return fail(ErrorCode::kInternal, "zlib could not start");
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  // One byte of room past `expected` shows a stream that runs longer.
  Bytes out(std::min(expected + 1, 4 * packed.size() + 4096));
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.total_out == out.size()) {
      if (out.size() > expected) break;
      out.resize(std::min(expected + 1, 2 * out.size()));
    }
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
  }
  const bool whole = rc == Z_STREAM_END && z.total_out == expected && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return fail(ErrorCode::kMalformed, "corrupt compressed document");
  out.resize(expected);
  return out;
}

Result<Bytes> inflate_body(Reader& r) {
  KELP_ASSIGN_OR_RETURN(auto raw_len, r.uleb_max(kMaxBodyBytes));
  const auto packed = r.raw(r.remaining()).value();
  if (raw_len > kMaxInflateRatio * packed.size() + 64 || packed.size() > compressBound(raw_len)) {
    return fail(ErrorCode::kMalformed, "implausible document size");
  }
  return inflate_exactly(packed, static_cast<std::size_t>(raw_len));
}

// Reads a save up to its body: the saved heads into `heads`, then the body, inflated.
Result<Bytes> open_save(ByteView bytes, std::vector<ChangeHash>& heads) {
  if (!is_document_save(bytes)) return fail(ErrorCode::kMalformed, "not a saved document");
  Reader r(bytes.subspan(4));
  KELP_ASSIGN_OR_RETURN(auto version, r.u8());
  if (version != kVersion && version != kHistoryOnly) {
    return fail(ErrorCode::kMalformed, "unknown document format version");
  }
  KELP_ASSIGN_OR_RETURN(auto nheads, r.count(internal::kHashBytes));
  heads.resize(static_cast<std::size_t>(nheads));
  for (auto& h : heads) {
    KELP_ASSIGN_OR_RETURN(auto raw, r.raw(internal::kHashBytes));
    std::copy(raw.begin(), raw.end(), h.bytes.begin());
  }
  return inflate_body(r);
}

Result<void> read_actors(Reader& body, std::vector<ActorId>& actors) {
  KELP_ASSIGN_OR_RETURN(auto nactors, body.count(internal::kMinActorBytes));
  if (nactors > internal::kMaxActors) return fail(ErrorCode::kMalformed, "too many actors");
  actors.clear();
  std::set<std::string> seen;
  for (std::uint64_t i = 0; i < nactors; ++i) {
    KELP_ASSIGN_OR_RETURN(auto a, body.str(kMaxActorBytes));
    if (a.empty()) return fail(ErrorCode::kMalformed, "empty actor id");
    actors.push_back(ActorId::from_string(a));
    if (!seen.insert(std::move(a)).second) return fail(ErrorCode::kMalformed, "an actor listed twice");
  }
  return {};
}

using Sink = std::function<Result<void>(const SavedChange&)>;

// Rebuilds the changes of a save from its columns one after another, reusing one set of
// buffers, and hands each to a sink.
class ChangeRebuilder {
 public:
  ChangeRebuilder(ColumnReader& c, const std::vector<ActorId>& actors,
                  const internal::CausalGraph* history)
      : c_(c), actors_(actors), history_(history), seqs_(actors.size(), 0) {}

  // Rebuilds change `i` (the changes so far are 0 .. i-1) and hands it to `sink`.
  Result<void> next(std::uint64_t i, const Sink& sink);
  // Appends the hashes of the changes that no other change depends on.
  void heads(std::vector<ChangeHash>& out) const {
    for (std::size_t i = 0; i < has_child_.size(); ++i) {
      if (!has_child_[i]) out.push_back(hash_at(static_cast<std::uint32_t>(i)));
    }
  }

 private:
  const ChangeHash& hash_at(std::uint32_t i) const {
    return history_ != nullptr ? history_->record(i).hash : own_[i];
  }
  Result<std::uint64_t> read_start_time_message();
  Result<void> read_deps(std::uint64_t i);

  ColumnReader& c_;
  const std::vector<ActorId>& actors_;
  // The hashes so far, for the dependencies of later changes: kept here, or read back from the
  // history the sink builds in the same order.
  const internal::CausalGraph* history_;
  internal::PagedVector<ChangeHash> own_;
  std::vector<std::uint64_t> seqs_;  // by actor
  std::vector<bool> has_child_;
  std::vector<std::uint32_t> deps_, table_;
  Change change_;
  Bytes scratch_;  // where each change's canonical bytes are rebuilt
  RefColumns refs_;
  std::uint64_t prev_max_ = 0;
  std::int64_t time_ = 0;
};

// Reads the start op (as a delta from the previous change's last), time and message.
Result<std::uint64_t> ChangeRebuilder::read_start_time_message() {
  KELP_ASSIGN_OR_RETURN(auto start_delta, c_[kChangeStart].sleb());
  KELP_ASSIGN_OR_RETURN(auto dt, c_[kChangeTime].sleb());
  time_ =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(time_) + static_cast<std::uint64_t>(dt));
  KELP_ASSIGN_OR_RETURN(auto has_message, c_[kChangeMessage].u8());
  if (has_message > 1) return fail(ErrorCode::kMalformed, "bad message flag");
  change_.message.reset();
  if (has_message == 1) {
    KELP_ASSIGN_OR_RETURN(change_.message, c_[kChangeMessage].str(c_[kChangeMessage].remaining()));
  }
  return prev_max_ + 1 + static_cast<std::uint64_t>(start_delta);
}

// Dependencies are distances back from the change, in increasing order (as `encode_document`
// writes them), so a repeat shows at once.
Result<void> ChangeRebuilder::read_deps(std::uint64_t i) {
  const auto most = std::min<std::uint64_t>(i, c_[kChangeDeps].remaining());
  KELP_ASSIGN_OR_RETURN(auto ndeps, c_[kChangeDepCount].count_within(most));
  change_.deps.clear();
  deps_.clear();
  std::uint64_t previous = 0;
  for (std::uint64_t k = 0; k < ndeps; ++k) {
    KELP_ASSIGN_OR_RETURN(auto back, c_[kChangeDeps].uleb_max(i));
    if (back == 0) return fail(ErrorCode::kMalformed, "a change depends on itself");
    if (back <= previous) return fail(ErrorCode::kMalformed, "dependencies out of order");
    previous = back;
    const auto dep = static_cast<std::uint32_t>(i - back);
    deps_.push_back(dep);
    change_.deps.push_back(hash_at(dep));
    has_child_[dep] = true;
  }
  return {};
}

Result<void> ChangeRebuilder::next(std::uint64_t i, const Sink& sink) {
  KELP_ASSIGN_OR_RETURN(auto actor, c_[kChangeActor].uleb_max(actors_.size() - 1));
  KELP_ASSIGN_OR_RETURN(auto start, read_start_time_message());
  KELP_TRY(read_deps(i));
  KELP_ASSIGN_OR_RETURN(auto nops, c_[kChangeOpCount].count_within(c_[kOpHead].remaining()));
  if (nops == 0 || start == 0 || start > kMaxCounter || nops - 1 > kMaxCounter - start) {
    return fail(ErrorCode::kMalformed, "bad operation counters");
  }
  // Refs are the save's actor indexes here, so the author is `actor`.
  KELP_TRY(internal::read_joined_ops(change_.ops, nops, start, static_cast<std::uint32_t>(actor),
                                     [&](Op& op) { return read_op_into(c_, refs_, actors_.size(), op); }));
  if (++seqs_[actor] > kMaxSeq) return fail(ErrorCode::kMalformed, "bad sequence number");
  change_.seq = seqs_[actor];
  change_.start_op = start;
  change_.time = time_;
  localize_in_place(actors_, static_cast<std::uint32_t>(actor), change_, table_);
  const auto encoded = encode_change_in(change_, scratch_);
  const ChangeHash hash = hash_bytes(encoded.bytes);
  has_child_.push_back(false);
  const auto tail = encoded.bytes.subspan(encoded.tail_at);
  KELP_TRY(sink(SavedChange{change_, encoded.bytes, tail, hash, deps_, table_}));
  if (history_ == nullptr) {
    own_.push_back(hash);
  } else if (history_->size() != i + 1) {
    return fail(ErrorCode::kInternal, "the loaded history is out of step with the save");
  }
  prev_max_ = start + nops - 1;
  return {};
}

// The change count comes from `counts`; each change takes at least a byte of the author column.
Result<void> read_changes(Reader& counts, ColumnReader& c, const std::vector<ActorId>& actors,
                          const Sink& sink, const internal::CausalGraph* history,
                          std::vector<ChangeHash>& heads) {
  KELP_ASSIGN_OR_RETURN(auto count, counts.count_within(c[kChangeActor].remaining()));
  if (count > 0 && actors.empty()) return fail(ErrorCode::kMalformed, "changes without actors");
  ChangeRebuilder rebuild(c, actors, history);
  for (std::uint64_t i = 0; i < count; ++i) KELP_TRY(rebuild.next(i, sink));
  rebuild.heads(heads);
  return {};
}

}  // namespace

bool has_saved_state(ByteView bytes) {
  return is_document_save(bytes) && bytes.size() > 4 && bytes[4] != kHistoryOnly;
}

Result<void> read_document(ByteView bytes, std::vector<ActorId>& actors, const Sink& sink,
                           const internal::CausalGraph* history, const StateSink* state) {
  std::vector<ChangeHash> saved_heads;
  KELP_ASSIGN_OR_RETURN(auto raw, open_save(bytes, saved_heads));
  Reader body{ByteView(raw)};
  KELP_TRY(read_actors(body, actors));
  Reader counts = body;  // the change count precedes the columns
  KELP_TRY(body.uleb());
  const auto limit = column_limit(bytes.size());
  Bytes column_storage, state_storage;
  KELP_ASSIGN_OR_RETURN(auto columns, ColumnReader::open(body, limit, column_storage));
  std::vector<Reader> state_columns;
  if (has_saved_state(bytes)) {
    KELP_ASSIGN_OR_RETURN(state_columns,
                          internal::read_column_set(body, internal::OpStore::kStateColumns,
                                                    limit - column_storage.size(), state_storage));
  }
  if (!body.done()) return fail(ErrorCode::kMalformed, "trailing bytes after the columns");
  std::vector<ChangeHash> heads;
  KELP_TRY(read_changes(counts, columns, actors, sink, history, heads));
  if (!columns.all_read()) return fail(ErrorCode::kMalformed, "columns hold bytes no change uses");
  // Any damage to a change shows up as a different hash somewhere along the chain.
  std::ranges::sort(heads);
  std::ranges::sort(saved_heads);
  if (heads != saved_heads) {
    return fail(ErrorCode::kMalformed, "the saved heads do not match the saved changes");
  }
  if (state == nullptr || state_columns.empty()) return {};
  KELP_TRY((*state)(state_columns));
  if (!std::ranges::all_of(state_columns, [](const Reader& r) { return r.done(); })) {
    return fail(ErrorCode::kMalformed, "saved state: columns hold bytes nothing uses");
  }
  return {};
}

Result<SavedStateInfo> read_document_state(ByteView bytes, std::vector<ActorId>& actors,
                                           const StateSink& state) {
  if (!has_saved_state(bytes)) return fail(ErrorCode::kMalformed, "a save without its state");
  SavedStateInfo info;
  KELP_ASSIGN_OR_RETURN(auto raw, open_save(bytes, info.heads));
  Reader body{ByteView(raw)};
  KELP_TRY(read_actors(body, actors));
  KELP_ASSIGN_OR_RETURN(info.changes, body.uleb());
  const auto limit = column_limit(bytes.size());
  KELP_ASSIGN_OR_RETURN(auto history_bytes, internal::skip_column_set(body, kColumnCount, limit));
  Bytes storage;
  KELP_ASSIGN_OR_RETURN(auto columns, internal::read_column_set(body, internal::OpStore::kStateColumns,
                                                                limit - history_bytes, storage));
  if (!body.done()) return fail(ErrorCode::kMalformed, "trailing bytes after the columns");
  KELP_TRY(state(columns));
  if (!std::ranges::all_of(columns, [](const Reader& r) { return r.done(); })) {
    return fail(ErrorCode::kMalformed, "saved state: columns hold bytes nothing uses");
  }
  return info;
}

Result<Bytes> document_body(ByteView save) {
  std::vector<ChangeHash> heads;
  return open_save(save, heads);
}

Result<std::vector<Incoming>> decode_document(ByteView bytes) {
  std::vector<ActorId> actors;
  std::vector<Incoming> out;
  KELP_TRY(read_document(bytes, actors, [&](const SavedChange& c) -> Result<void> {
    out.push_back(incoming_change(c.bytes, c.hash, c.change));
    return {};
  }));
  return out;
}

}  // namespace crdt
