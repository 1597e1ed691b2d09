#include "runtime/crdt/change.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>

#include "runtime/crdt/internal/compact_ops.h"
#include "runtime/crdt/internal/decode_limits.h"
#include "runtime/crdt/internal/op_runs.h"
#include "runtime/crdt/internal/utf8.h"

namespace crdt {

using internal::kHashBytes;
using internal::kMinActorBytes;
using internal::kMinOpBytes;
using internal::kMinPredBytes;
using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

// Scalar tags. The numbers reach peers and saved documents and must not change.
enum ScalarTag : std::uint8_t {
  kTagNull = 0,
  kTagFalse = 1,
  kTagTrue = 2,
  kTagInt = 3,
  kTagUint = 4,
  kTagF64 = 5,
  kTagStr = 6,
  kTagBytes = 7,
  kTagCounter = 8,
  kTagTimestamp = 9,
};

constexpr std::uint8_t kFormatVersion = 1;
constexpr std::uint8_t kInsertBit = 0x08;
constexpr std::uint8_t kKeyedBit = 0x10;

template <typename W>
void put_scalar(W& w, const ScalarValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          w.u8(kTagNull);
        } else if constexpr (std::is_same_v<T, bool>) {
          w.u8(v ? kTagTrue : kTagFalse);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.u8(kTagInt);
          w.sleb(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          w.u8(kTagUint);
          w.uleb(v);
        } else if constexpr (std::is_same_v<T, double>) {
          w.u8(kTagF64);
          w.f64(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.u8(kTagStr);
          w.str(v);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          w.u8(kTagBytes);
          w.uleb(v.size());
          w.raw(ByteView(v));
        } else if constexpr (std::is_same_v<T, Counter>) {
          w.u8(kTagCounter);
          w.sleb(v.value);
        } else {
          w.u8(kTagTimestamp);
          w.sleb(v.millis);
        }
      },
      value);
}

// Canonical references carry their counter and actor as they are. Compact ones (`own`, the
// counter of the operation that holds them, is not 0) are one varint z in the common cases:
// 0 for the null reference, else z - 1 = v << 2 | relative << 1 | by_author, where the counter
// is own - 1 - v when relative (nearly every reference a typed character makes is to what was
// typed just before it) and v otherwise, and the actor follows as a varint unless it is the
// author's.
template <typename W>
void write_ref(W& w, OpRef ref, std::uint64_t own = 0) {
  if (own == 0 || ref.counter == 0) {
    w.uleb(ref.counter);
    if (ref.counter != 0) w.uleb(ref.actor);
    return;
  }
  const std::uint64_t by_author = ref.actor == 0 ? 1 : 0;
  const std::uint64_t absolute = (ref.counter << 2) | by_author;
  const bool back = ref.counter < own;
  const std::uint64_t relative = back ? ((own - 1 - ref.counter) << 2) | 2 | by_author : absolute;
  w.uleb(1 + (back && varint_size(relative) <= varint_size(absolute) ? relative : absolute));
  if (!by_author) w.uleb(ref.actor);
}

Result<OpRef> read_ref(Reader& r, std::size_t actor_count, std::uint64_t own = 0) {
  OpRef ref;
  bool by_author = false;
  if (own == 0) {
    KELP_ASSIGN_OR_RETURN(ref.counter, r.uleb_max(kMaxCounter));
  } else {
    KELP_ASSIGN_OR_RETURN(auto z, r.uleb_max((kMaxCounter << 2) | 3));
    if (z == 0) return ref;
    const std::uint64_t v = (z - 1) >> 2;
    by_author = ((z - 1) & 1) != 0;
    if (((z - 1) & 2) == 0) {
      ref.counter = v;
    } else if (v + 1 < own) {
      ref.counter = own - 1 - v;
    } else {
      return fail(ErrorCode::kMalformed, "a reference counts back past the first operation");
    }
    if (ref.counter == 0 || ref.counter > kMaxCounter) {
      return fail(ErrorCode::kMalformed, "value out of range");
    }
  }
  if (ref.counter != 0 && !by_author) {
    KELP_ASSIGN_OR_RETURN(auto actor, r.uleb_max(actor_count == 0 ? 0 : actor_count - 1));
    ref.actor = static_cast<std::uint32_t>(actor);
  }
  return ref;
}

Result<void> read_actor(Reader& r, ActorId& out) {
  KELP_ASSIGN_OR_RETURN(auto len, r.uleb_max(kMaxActorBytes));
  if (len == 0) return fail(ErrorCode::kMalformed, "empty actor id");
  KELP_ASSIGN_OR_RETURN(auto view, r.raw(static_cast<std::size_t>(len)));
  out.bytes.assign(view.begin(), view.end());
  return {};
}

template <typename W>
void write_op(W& w, const Op& op, std::uint64_t own = 0) {
  std::uint8_t head = static_cast<std::uint8_t>(op.action);
  if (op.insert) head |= kInsertBit;
  if (op.key) head |= kKeyedBit;
  w.u8(head);
  write_ref(w, op.obj, own);
  if (op.key) {
    w.str(*op.key);
  } else {
    write_ref(w, op.elem, own);
  }
  if (op.insert) write_ref(w, op.origin_right, own);
  switch (op.action) {
    case OpAction::kPut: put_scalar(w, op.value); break;
    case OpAction::kIncrement: w.sleb(op.increment); break;
    case OpAction::kMark:
      w.str(op.mark_name);
      put_scalar(w, op.value);
      w.u8(op.mark_flags);
      write_ref(w, op.origin_right, own);
      break;
    default: break;
  }
  w.uleb(op.pred.size());
  for (const auto& p : op.pred) write_ref(w, p, own);
}

// Reads into `op`, reusing its storage; every field is overwritten.
Result<void> read_op_after_head(Reader& r, std::uint8_t head, std::size_t actors, Op& op,
                                std::uint64_t own);

Result<void> read_op_into(Reader& r, std::size_t actors, Op& op, std::uint64_t own = 0) {
  KELP_ASSIGN_OR_RETURN(auto head, r.u8());
  return read_op_after_head(r, head, actors, op, own);
}

Result<void> read_op_after_head(Reader& r, std::uint8_t head, std::size_t actors, Op& op,
                                std::uint64_t own) {
  op.run = 1;
  op.key.reset();
  op.elem = OpRef{};
  op.origin_right = OpRef{};
  op.value = Null{};
  op.increment = 0;
  op.mark_name.clear();
  op.mark_flags = 0;
  op.pred.clear();
  const auto action = static_cast<std::uint8_t>(head & 0x07);
  if ((head & ~(0x07 | kInsertBit | kKeyedBit)) != 0 || action > 6) {
    return fail(ErrorCode::kMalformed, "unknown operation kind");
  }
  op.action = static_cast<OpAction>(action);
  op.insert = (head & kInsertBit) != 0;
  const bool keyed = (head & kKeyedBit) != 0;
  if (op.insert && (keyed || !(op.makes_object() || op.action == OpAction::kPut))) {
    return fail(ErrorCode::kMalformed, "only values and objects can be inserted");
  }
  if (op.action == OpAction::kMark && keyed) {
    return fail(ErrorCode::kMalformed, "a mark needs a text");
  }
  KELP_ASSIGN_OR_RETURN(op.obj, read_ref(r, actors, own));
  if (keyed) {
    KELP_ASSIGN_OR_RETURN(op.key, r.str(r.remaining()));
  } else {
    KELP_ASSIGN_OR_RETURN(op.elem, read_ref(r, actors, own));
  }
  if (op.insert) { KELP_ASSIGN_OR_RETURN(op.origin_right, read_ref(r, actors, own)); }
  switch (op.action) {
    case OpAction::kPut: {
      KELP_ASSIGN_OR_RETURN(op.value, read_scalar(r));
      break;
    }
    case OpAction::kIncrement: {
      KELP_ASSIGN_OR_RETURN(op.increment, r.sleb());
      break;
    }
    case OpAction::kMark: {
      KELP_ASSIGN_OR_RETURN(op.mark_name, r.str(r.remaining()));
      KELP_ASSIGN_OR_RETURN(op.value, read_scalar(r));
      KELP_ASSIGN_OR_RETURN(op.mark_flags, r.u8());
      if (op.mark_flags > 15) return fail(ErrorCode::kMalformed, "unknown mark flags");
      KELP_ASSIGN_OR_RETURN(op.origin_right, read_ref(r, actors, own));
      break;
    }
    default: break;
  }
  // In the compact form a predecessor counted back from its operation by the author takes one
  // byte, and the last entry of a change runs right up to the check bytes.
  KELP_ASSIGN_OR_RETURN(auto npred, r.count(own == 0 ? kMinPredBytes : 1));
  for (std::uint64_t i = 0; i < npred; ++i) {
    KELP_ASSIGN_OR_RETURN(auto p, read_ref(r, actors, own));
    if (p.is_null()) return fail(ErrorCode::kMalformed, "null predecessor");
    op.pred.push_back(p);
  }
  return {};
}

Result<void> read_tail(Reader& r, Change& c);

// Reads into `c`, reusing its storage (a loop over many changes allocates little).
Result<void> read_change_into(Reader& r, Change& c) {
  KELP_ASSIGN_OR_RETURN(auto version, r.u8());
  if (version != kFormatVersion) return fail(ErrorCode::kMalformed, "unknown change format");
  c.actors.resize(1);
  KELP_TRY(read_actor(r, c.actors[0]));
  KELP_ASSIGN_OR_RETURN(c.seq, r.uleb_max(kMaxSeq));
  if (c.seq == 0) return fail(ErrorCode::kMalformed, "sequence numbers start at 1");
  KELP_ASSIGN_OR_RETURN(c.start_op, r.uleb_max(kMaxCounter));
  if (c.start_op == 0) return fail(ErrorCode::kMalformed, "operation counters start at 1");
  KELP_ASSIGN_OR_RETURN(c.time, r.sleb());
  KELP_ASSIGN_OR_RETURN(auto has_message, r.u8());
  if (has_message > 1) return fail(ErrorCode::kMalformed, "bad message flag");
  c.message.reset();
  if (has_message == 1) { KELP_ASSIGN_OR_RETURN(c.message, r.str(r.remaining())); }
  KELP_ASSIGN_OR_RETURN(auto ndeps, r.count(kHashBytes));
  c.deps.clear();
  for (std::uint64_t i = 0; i < ndeps; ++i) {
    KELP_ASSIGN_OR_RETURN(auto raw, r.raw(32));
    ChangeHash h;
    std::copy(raw.begin(), raw.end(), h.bytes.begin());
    if (!c.deps.empty() && !(c.deps.back() < h)) {
      return fail(ErrorCode::kMalformed, "dependencies not in ascending order");
    }
    c.deps.push_back(h);
  }
  return read_tail(r, c);
}

Result<void> read_tail(Reader& r, Change& c) {
  // Tables grow as their entries are read: a count is only ever a bound.
  KELP_ASSIGN_OR_RETURN(auto nactors, r.count(kMinActorBytes));
  c.actors.resize(1);
  for (std::uint64_t i = 0; i < nactors; ++i) KELP_TRY(read_actor(r, c.actors.emplace_back()));
  KELP_ASSIGN_OR_RETURN(auto nops, r.count(kMinOpBytes));
  if (nops == 0) return fail(ErrorCode::kMalformed, "a change without operations");
  if (c.start_op + nops - 1 > kMaxCounter) return fail(ErrorCode::kMalformed, "counter overflow");
  const std::size_t actors = c.actors.size();
  return internal::read_joined_ops(c.ops, nops, c.start_op, 0,
                                   [&](Op& op) { return read_op_into(r, actors, op); });
}

// Sorting finds a repeat among many actors without comparing every pair.
bool has_repeated_actor(const std::vector<ActorId>& actors) {
  if (actors.size() < 2) return false;
  std::vector<const Bytes*> sorted;
  sorted.reserve(actors.size());
  for (const auto& a : actors) sorted.push_back(&a.bytes);
  std::ranges::sort(sorted, [](const Bytes* x, const Bytes* y) { return *x < *y; });
  return std::ranges::adjacent_find(
             sorted, [](const Bytes* x, const Bytes* y) { return *x == *y; }) != sorted.end();
}

// The actor table lists the author, then every other actor once, in order of first use (the
// order `localize` gives), so that one change has one encoding.
// Calls `f(OpRef)` for each ref an operation holds, in the order its encoding writes them, which
// is the order in which a change's actor table meets its actors.
template <typename F>
void for_each_ref(const Op& op, F&& f) {
  f(op.obj);
  if (!op.key) f(op.elem);
  if (op.insert || op.action == OpAction::kMark) f(op.origin_right);
  for (const auto& p : op.pred) f(p);
}

Result<void> check_actor_table(const Change& c) {
  if (has_repeated_actor(c.actors)) return fail(ErrorCode::kMalformed, "repeated actor id");
  std::uint32_t next_new = 1;
  bool ok = true;
  const auto use = [&](OpRef ref) {
    if (ref.is_null() || ref.actor == 0) return;
    if (ref.actor == next_new) {
      ++next_new;
    } else if (ref.actor > next_new) {
      ok = false;
    }
  };
  for (const auto& op : c.ops) for_each_ref(op, use);
  if (!ok || next_new != c.actors.size()) {
    return fail(ErrorCode::kMalformed, "actor table not in order of first use");
  }
  return {};
}

}  // namespace

void write_scalar(Writer& w, const ScalarValue& value) { put_scalar(w, value); }

Result<ScalarValue> read_scalar(Reader& r) {
  KELP_ASSIGN_OR_RETURN(auto tag, r.u8());
  switch (tag) {
    case kTagNull: return ScalarValue(Null{});
    case kTagFalse: return ScalarValue(false);
    case kTagTrue: return ScalarValue(true);
    case kTagInt: {
      KELP_ASSIGN_OR_RETURN(auto v, r.sleb());
      return ScalarValue(v);
    }
    case kTagUint: {
      KELP_ASSIGN_OR_RETURN(auto v, r.uleb());
      return ScalarValue(v);
    }
    case kTagF64: {
      KELP_ASSIGN_OR_RETURN(auto v, r.f64());
      return ScalarValue(v);
    }
    case kTagStr: {
      KELP_ASSIGN_OR_RETURN(auto v, r.str(r.remaining()));
      return ScalarValue(std::move(v));
    }
    case kTagBytes: {
      KELP_ASSIGN_OR_RETURN(auto len, r.uleb_max(r.remaining()));
      KELP_ASSIGN_OR_RETURN(auto view, r.raw(static_cast<std::size_t>(len)));
      return ScalarValue(Bytes(view.begin(), view.end()));
    }
    case kTagCounter: {
      KELP_ASSIGN_OR_RETURN(auto v, r.sleb());
      return ScalarValue(Counter{v});
    }
    case kTagTimestamp: {
      KELP_ASSIGN_OR_RETURN(auto v, r.sleb());
      return ScalarValue(Timestamp{v});
    }
    default: return fail(ErrorCode::kMalformed, "unknown value type");
  }
}

namespace {

template <typename W>
void write_header(W& w, const Change& c) {
  w.u8(kFormatVersion);
  w.uleb(c.actors[0].bytes.size());
  w.raw(ByteView(c.actors[0].bytes));
  w.uleb(c.seq);
  w.uleb(c.start_op);
  w.sleb(c.time);
  w.u8(c.message ? 1 : 0);
  if (c.message) w.str(*c.message);
  w.uleb(c.deps.size());
  for (const auto& d : c.deps) w.raw(ByteView(d.bytes));
}

template <typename W>
void write_tail(W& w, const Change& c) {
  w.uleb(c.actors.size() - 1);
  for (std::size_t i = 1; i < c.actors.size(); ++i) {
    w.uleb(c.actors[i].bytes.size());
    w.raw(ByteView(c.actors[i].bytes));
  }
  w.uleb(c.op_count());
  Op scratch;
  std::uint64_t counter = c.start_op;
  for (const auto& op : c.ops) {
    internal::for_each_in_run(op, counter, 0, scratch, [&](const Op& one, std::uint64_t) {
      write_op(w, one);
      return true;
    });
    counter += op.run;
  }
}

// Counts what a writer would write.
class SizeCounter {
 public:
  void u8(std::uint8_t) { ++n_; }
  void uleb(std::uint64_t v) { n_ += varint_size(v); }
  void sleb(std::int64_t v) { uleb(zigzag(v)); }
  void raw(ByteView bytes) { n_ += bytes.size(); }
  void str(std::string_view s) { n_ += varint_size(s.size()) + s.size(); }
  void f64(double) { n_ += 8; }
  std::size_t size() const { return n_; }

 private:
  std::size_t n_ = 0;
};

// Writes through a small buffer, handing each full one to `sink`: encodes a change of any length
// (a paste is millions of operations) without holding its bytes.
template <typename Sink>
class ChunkWriter {
 public:
  explicit ChunkWriter(Sink& sink) : sink_(sink) {}
  void u8(std::uint8_t v) {
    room(1);
    w_.u8(v);
  }
  void uleb(std::uint64_t v) {
    room(kMaxVarintBytes);
    w_.uleb(v);
  }
  void sleb(std::int64_t v) { uleb(zigzag(v)); }
  void raw(ByteView bytes) {
    if (bytes.size() > sizeof(buffer_) / 2) {
      flush();
      sink_(bytes);
      return;
    }
    room(bytes.size());
    w_.raw(bytes);
  }
  void raw(std::string_view s) { raw(as_bytes(s)); }
  void str(std::string_view s) {
    uleb(s.size());
    raw(s);
  }
  void f64(double v) {
    room(8);
    w_.f64(v);
  }
  void flush() {
    if (w_.end() != buffer_) sink_(ByteView(buffer_, static_cast<std::size_t>(w_.end() - buffer_)));
    w_ = SpanWriter(buffer_);
  }

 private:
  void room(std::size_t n) {
    if (static_cast<std::size_t>(buffer_ + sizeof(buffer_) - w_.end()) < n) flush();
  }
  Sink& sink_;
  std::uint8_t buffer_[16384];
  SpanWriter w_{buffer_};
};

std::size_t scalar_size_bound(const ScalarValue& value) {
  std::size_t extra = 0;
  if (const auto* s = std::get_if<std::string>(&value)) extra = s->size();
  if (const auto* b = std::get_if<Bytes>(&value)) extra = b->size();
  return 1 + kMaxVarintBytes + extra;
}

std::size_t op_size_bound(const Op& op, std::uint64_t counter) {
  if (op.run > 1) {
    // A run's operations are counted exactly: a bound per operation would be many times the
    // size of a long paste.
    SizeCounter size;
    Op scratch;
    internal::for_each_in_run(op, counter, 0, scratch, [&](const Op& one, std::uint64_t) {
      write_op(size, one);
      return true;
    });
    return size.size();
  }
  std::size_t n = 1 + 4 * 2 * kMaxVarintBytes;  // head and up to four refs (obj, elem, right, end)
  if (op.key) n += kMaxVarintBytes + op.key->size();
  n += scalar_size_bound(op.value) + kMaxVarintBytes + kMaxVarintBytes + op.mark_name.size() + 1;
  n += kMaxVarintBytes + op.pred.size() * 2 * kMaxVarintBytes;
  return n;
}

// No encoding of `c` is longer than this.
std::size_t encoded_size_bound(const Change& c) {
  std::size_t n = 1 + 4 * kMaxVarintBytes + 1 + kMaxVarintBytes + c.deps.size() * 32;
  if (c.message) n += kMaxVarintBytes + c.message->size();
  n += kMaxVarintBytes;
  for (const auto& a : c.actors) n += kMaxVarintBytes + a.bytes.size();
  n += kMaxVarintBytes;
  std::uint64_t counter = c.start_op;
  for (const auto& op : c.ops) {
    n += op_size_bound(op, counter);
    counter += op.run;
  }
  return n;
}

}  // namespace

std::uint64_t Change::op_count() const {
  std::uint64_t n = 0;
  for (const auto& op : ops) n += op.run;
  return n;
}

Bytes encode_change(const Change& c) {
  Bytes out;
  out.resize(encode_change_in(c, out).bytes.size());
  return out;
}

EncodedChange encode_change_in(const Change& c, Bytes& scratch) {
  // Written in place into room for the longest encoding the change could have.
  const std::size_t bound = encoded_size_bound(c);
  if (scratch.size() < bound) scratch.resize(bound);
  SpanWriter w(scratch.data());
  write_header(w, c);
  const auto tail_at = static_cast<std::size_t>(w.end() - scratch.data());
  write_tail(w, c);
  const auto written = static_cast<std::size_t>(w.end() - scratch.data());
  if (written > bound) std::abort();  // the bound is wrong: memory is already damaged
  return {ByteView(scratch.data(), written), tail_at};
}

Bytes encode_with_tail(const Change& header, ByteView tail) {
  Writer w;
  write_header(w, header);
  w.raw(tail);
  return w.take();
}

std::size_t tail_offset(ByteView canonical) {
  // Skips the header field by field; nothing is decoded into values.
  Reader r(canonical);
  const auto skip_bytes = [&] { (void)r.raw(static_cast<std::size_t>(r.uleb().value_or(0))); };
  (void)r.u8();
  skip_bytes();  // author
  (void)r.uleb();  // seq
  (void)r.uleb();  // start op
  (void)r.uleb();  // time
  if (r.u8().value_or(0) == 1) skip_bytes();  // message
  const auto ndeps = r.count(kHashBytes).value_or(0);
  (void)r.raw(static_cast<std::size_t>(ndeps) * kHashBytes);
  return r.position();
}

Result<void> decode_tail(ByteView tail, Change& into) {
  return internal::without_throwing("decoding a change", [&]() -> Result<void> {
    Reader r(tail);
    return read_tail(r, into);
  });
}

namespace {

Result<Change> decode_change_checked(ByteView bytes) {
  Reader r(bytes);
  Change change;
  KELP_TRY(read_change_into(r, change));
  if (!r.done()) return fail(ErrorCode::kMalformed, "trailing bytes after a change");
  KELP_TRY(check_actor_table(change));
  // Hashes cover the exact bytes, so only the one encoding of a change is accepted.
  if (!std::ranges::equal(encode_change(change), bytes)) {
    return fail(ErrorCode::kMalformed, "change not in canonical form");
  }
  return change;
}

}  // namespace

Result<Change> decode_change(ByteView bytes) {
  return internal::without_throwing("decoding a change",
                                    [&] { return decode_change_checked(bytes); });
}

namespace {

// One digest context per thread, set up once: the one-shot SHA256() looks the algorithm up on
// every call, which dominates for the small inputs that changes are.
class Sha256 {
 public:
  Sha256() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx_(EVP_MD_CTX_new()) {}
  ~Sha256() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void digest(ByteView bytes, std::uint8_t* out) {
    begin();
    update(bytes);
    finish(out);
  }
  void begin() { EVP_DigestInit_ex(ctx_, md_, nullptr); }
  void update(ByteView bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  void finish(std::uint8_t* out) {
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, out, &len);
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

Sha256& thread_sha() {
  thread_local Sha256 sha;
  return sha;
}

}  // namespace

ChangeHash hash_bytes(ByteView bytes) {
  ChangeHash h;
  thread_sha().digest(bytes, h.bytes.data());
  return h;
}

}  // namespace crdt

namespace crdt::internal {

namespace {

// Runs in the compact form: an operation head whose action is 7 stands for several operations.
//   insertion run (7 | insert): obj, left origin of the first, right origin, str text — one
//     insertion per scalar value of the text, each after the one before, all before the same
//     right origin (a typed word, a paste);
//   deletion run (7, | 0x10 when each names its element as predecessor): obj, first element,
//     uleb k - 2 — deletions of k consecutive elements of one actor (k at most kMaxDeletionRun,
//     so that what a run expands to stays backed by its bytes).
// With 0x20 the run holds one operation and says so instead of counting: an insertion's text
// is one scalar value, its bytes without a length (a typed character), and a deletion has no
// count (a character deleted with backspace).
// With 0x40 the object is left out: it is the object of the (first) element the run names. With
// 0x80 an insertion's right origin is left out: it is the right origin of its left origin. A
// reader takes both from what it holds (see `ElementLookup`).
constexpr std::uint8_t kRunAction = 7;
constexpr std::uint8_t kOneBit = 0x20;
constexpr std::uint8_t kObjectOfElementBit = 0x40;
constexpr std::uint8_t kRightOfLeftBit = 0x80;
constexpr std::size_t kMaxDeletionRun = 8;

// Follows, as the writer writes a change's entries, whether each other actor of the change is
// first named by a ref the entries leave out, in the order a reader meets the refs: the reader
// then builds the actor table as it takes in the entries, and the table need not be sent.
struct ImpliedTable {
  std::uint32_t next = 1;  // the index of the next actor to be named first
  bool holds = true;

  void use(const OpRef& ref, bool left_out) {
    if (ref.is_null() || ref.actor < next) return;
    if (ref.actor != next || !left_out) holds = false;
    next = ref.actor + 1;
  }
  // An operation written as it is: every ref is in the entry.
  void use_all(const Op& op) {
    for_each_ref(op, [&](const OpRef& ref) { use(ref, false); });
  }
};

// One scalar value's UTF-8 bytes, as many as its first byte says.
Result<std::string> read_one_scalar(Reader& r) {
  KELP_ASSIGN_OR_RETURN(auto lead, r.u8());
  const std::size_t n = lead < 0x80 ? 1 : lead < 0xc0 ? 0 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf8 ? 4 : 0;
  if (n == 0) return fail(ErrorCode::kMalformed, "a character that is not UTF-8");
  KELP_ASSIGN_OR_RETURN(auto rest, r.raw(n - 1));
  std::string text(1, static_cast<char>(lead));
  text.append(rest.begin(), rest.end());
  if (!single_code_point(text)) return fail(ErrorCode::kMalformed, "a character that is not UTF-8");
  return text;
}

// A run being gathered while a change's operations stream past, and its first counter.
struct GatheredRun {
  Op run;
  std::uint64_t own = 0;
  bool empty = true;

  // Takes `op` (counter `op_own`) into the run when it continues it.
  bool take(const Op& op) {
    // A deletion run stays short enough that what it expands to is backed by its bytes.
    if (empty || (run.action == OpAction::kDelete && run.run >= kMaxDeletionRun)) return false;
    return join_run(run, own, op, 0);
  }

  void start(const Op& op, std::uint64_t op_own) {
    run = op;
    own = op_own;
    empty = false;
  }

  // Writes the run (or its one operation) as one entry. A typed character, or one deleted, is
  // a run of one: shorter than the operation, which names its value's type and its
  // predecessors. What `known` says of the element the run names is left out.
  void write(Writer& w, const KnownElements* known, ImpliedTable& table) const {
    const bool one = run.run == 1;
    if (one && !is_text_run(run) && !is_deletion_run(run)) {
      table.use_all(run);
      return write_op(w, run, own);
    }
    const auto facts = known != nullptr ? (*known)(run.elem) : ElementFacts{};
    const bool object_left_out = facts.obj == run.obj;
    const bool right_left_out = run.insert && facts.right_origin == run.origin_right;
    std::uint8_t head = run.insert ? kRunAction | kInsertBit : run.pred.empty() ? kRunAction : kRunAction | kKeyedBit;
    if (one) head |= kOneBit;
    if (object_left_out) head |= kObjectOfElementBit;
    if (right_left_out) head |= kRightOfLeftBit;
    w.u8(head);
    // In the order a reader meets them: the object, when left out, after the element.
    if (!object_left_out) {
      table.use(run.obj, false);
      write_ref(w, run.obj, own);
    }
    table.use(run.elem, false);
    write_ref(w, run.elem, own);
    if (object_left_out) table.use(run.obj, true);
    if (run.insert) {
      table.use(run.origin_right, right_left_out);
      if (!right_left_out) write_ref(w, run.origin_right, own);
      const auto& text = std::get<std::string>(run.value);
      if (one) {
        w.raw(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      } else {
        w.str(text);
      }
    } else if (!one) {
      w.uleb(run.run - 2);
    }
  }
};

// Reads a run entry of the change `into` into `op` (one `Op`, a run when it holds several
// operations); `own` is the counter of its first operation. What the entry leaves out comes
// from `lookup`, which may add actors to `into`'s table.
Result<void> read_run(Reader& r, std::uint8_t head, Change& into, const ElementLookup* lookup,
                      std::uint64_t own, Op& op) {
  const bool named = (head & kKeyedBit) != 0;  // deletions name their element as predecessor
  const bool one = (head & kOneBit) != 0;
  const bool object_left_out = (head & kObjectOfElementBit) != 0;
  const bool right_left_out = (head & kRightOfLeftBit) != 0;
  if ((named && (head & kInsertBit)) || (right_left_out && !(head & kInsertBit))) {
    return fail(ErrorCode::kMalformed, "unknown operation kind");
  }
  if ((object_left_out || right_left_out) && lookup == nullptr) {
    return fail(ErrorCode::kMalformed, "an entry leaves out what only a document could tell");
  }
  op = Op{};
  if (!object_left_out) { KELP_ASSIGN_OR_RETURN(op.obj, read_ref(r, into.actors.size(), own)); }
  KELP_ASSIGN_OR_RETURN(op.elem, read_ref(r, into.actors.size(), own));
  ElementFacts facts;
  if (object_left_out || right_left_out) {
    if (op.elem.is_null()) return fail(ErrorCode::kMalformed, "an entry leaves out the facts of no element");
    KELP_ASSIGN_OR_RETURN(facts, (*lookup)(op.elem, object_left_out, right_left_out, into));
  }
  if (object_left_out) op.obj = *facts.obj;
  std::uint64_t length = 1;
  if (head & kInsertBit) {
    if (right_left_out) {
      op.origin_right = *facts.right_origin;
    } else {
      KELP_ASSIGN_OR_RETURN(op.origin_right, read_ref(r, into.actors.size(), own));
    }
    std::string text;
    if (one) {
      KELP_ASSIGN_OR_RETURN(text, read_one_scalar(r));
    } else {
      KELP_ASSIGN_OR_RETURN(text, r.str(r.remaining()));
      const auto scalars = count_scalars(text);
      if (!scalars || *scalars == 0) return fail(ErrorCode::kMalformed, "a run of text that is not UTF-8");
      length = *scalars;
    }
    op.action = OpAction::kPut;
    op.insert = true;
    op.value = std::move(text);
  } else {
    if (!one) {
      KELP_ASSIGN_OR_RETURN(auto extra, r.uleb_max(kMaxDeletionRun - 2));
      length = extra + 2;
    }
    if (op.elem.is_null() || op.elem.counter + length - 1 > kMaxCounter) {
      return fail(ErrorCode::kMalformed, "a deletion run without elements");
    }
    op.action = OpAction::kDelete;
    if (named) op.pred.push_back(op.elem);
  }
  if (own + length - 1 > kMaxCounter) return fail(ErrorCode::kMalformed, "counter overflow");
  op.run = static_cast<std::uint32_t>(length);
  return {};
}

}  // namespace

Result<void> read_actor_id(Reader& r, ActorId& out) { return read_actor(r, out); }

Result<void> check_rebuilt(const Change& change) {
  if (change.seq == 0) return fail(ErrorCode::kMalformed, "sequence numbers start at 1");
  if (std::ranges::adjacent_find(change.deps, [](const auto& a, const auto& b) { return !(a < b); }) !=
      change.deps.end()) {
    return fail(ErrorCode::kMalformed, "dependencies not in ascending order");
  }
  return check_actor_table(change);
}

Result<bool> write_compact_ops(Reader& canonical, std::uint64_t start_op, std::size_t actors,
                               Writer& w, EntryCount entry_count, const KnownElements* known) {
  // One operation decoded at a time: a long paste never sits in memory as operations.
  KELP_ASSIGN_OR_RETURN(auto nops, canonical.count(kMinOpBytes));
  Writer entries;
  std::uint64_t count = 0;
  GatheredRun run;
  ImpliedTable table;
  Op op;
  for (std::uint64_t i = 0; i < nops; ++i) {
    KELP_TRY(read_op_into(canonical, actors, op));
    if (run.take(op)) continue;
    if (!run.empty) {
      run.write(entries, known, table);
      ++count;
    }
    run.start(op, start_op + i);
  }
  if (!run.empty) {
    run.write(entries, known, table);
    ++count;
  }
  if (entry_count == EntryCount::kWritten) w.uleb(count);
  w.raw(ByteView(entries.bytes()));
  return table.holds && table.next == actors;
}

namespace {

// Reads `entries` entries, or (nothing given) entries until `r` is done.
Result<void> read_entries(Reader& r, std::optional<std::uint64_t> entries, Change& into,
                          const ElementLookup* lookup) {
  if (entries == 0 || r.done()) return fail(ErrorCode::kMalformed, "a change without operations");
  if (into.start_op == 0) return fail(ErrorCode::kMalformed, "operation counters start at 1");
  std::uint64_t own = into.start_op;
  std::uint64_t last_own = 0;
  into.ops.clear();
  Op op;
  for (std::uint64_t e = 0; entries ? e < *entries : !r.done(); ++e) {
    if (own > kMaxCounter) return fail(ErrorCode::kMalformed, "counter overflow");
    KELP_ASSIGN_OR_RETURN(auto head, r.u8());
    if ((head & 0x07) == kRunAction) {
      KELP_TRY(read_run(r, head, into, lookup, own, op));
    } else {
      KELP_TRY(read_op_after_head(r, head, into.actors.size(), op, own));
    }
    const std::uint64_t next_own = own + op.run;
    if (into.ops.empty() || !join_run(into.ops.back(), last_own, op, 0)) {
      into.ops.push_back(std::move(op));
      last_own = own;
    }
    own = next_own;
  }
  return {};
}

}  // namespace

Result<void> read_compact_ops(Reader& r, Change& into, EntryCount entry_count,
                              const ElementLookup* lookup) {
  if (entry_count == EntryCount::kUntilDone) return read_entries(r, std::nullopt, into, lookup);
  // Each entry takes at least 2 bytes (a deletion of one element, its object left out); a run
  // holds its text as it came, or up to kMaxDeletionRun deletions.
  KELP_ASSIGN_OR_RETURN(auto entries, r.count(kMinEntryBytes));
  return read_entries(r, entries, into, lookup);
}

std::optional<Bytes> pack_tail(ByteView tail, std::uint64_t start_op) {
  Reader r(tail);
  const auto nactors = r.count(kMinActorBytes);
  if (!nactors) return std::nullopt;
  ActorId skipped;
  for (std::uint64_t a = 0; a < *nactors; ++a) {
    if (!read_actor(r, skipped)) return std::nullopt;
  }
  Writer w;
  w.raw(tail.first(r.position()));
  if (!write_compact_ops(r, start_op, static_cast<std::size_t>(*nactors) + 1, w,
                         EntryCount::kUntilDone) ||
      !r.done() || w.bytes().size() * 2 > tail.size()) {
    return std::nullopt;
  }
  return w.take();
}

Result<void> decode_packed_tail(ByteView packed, Change& into) {
  Reader r(packed);
  into.actors.resize(1);
  KELP_ASSIGN_OR_RETURN(auto nactors, r.count(kMinActorBytes));
  for (std::uint64_t a = 0; a < nactors; ++a) KELP_TRY(read_actor(r, into.actors.emplace_back()));
  return read_compact_ops(r, into, EntryCount::kUntilDone);
}

Result<void> unpack_tail(ByteView packed, std::uint64_t start_op, Bytes& out) {
  Change c;
  c.start_op = start_op;
  KELP_TRY(decode_packed_tail(packed, c));
  SizeCounter size;
  write_tail(size, c);
  out.resize(size.size());
  SpanWriter w(out.data());
  write_tail(w, c);
  return {};
}

ChangeHash hash_change(const Change& c) {
  auto& sha = thread_sha();
  sha.begin();
  const auto update = [&](ByteView bytes) { sha.update(bytes); };
  ChunkWriter w(update);
  write_header(w, c);
  write_tail(w, c);
  w.flush();
  ChangeHash h;
  sha.finish(h.bytes.data());
  return h;
}

std::size_t tail_size(const Change& c) {
  SizeCounter size;
  write_tail(size, c);
  return size.size();
}

std::optional<Bytes> pack_change_tail(const Change& c) {
  Writer w;
  w.uleb(c.actors.size() - 1);
  for (std::size_t i = 1; i < c.actors.size(); ++i) {
    w.uleb(c.actors[i].bytes.size());
    w.raw(ByteView(c.actors[i].bytes));
  }
  // The operations a piece at a time: each piece's canonical bytes are packed and dropped.
  constexpr std::uint64_t kPiece = 4096;
  const std::uint64_t total = c.op_count();
  std::uint64_t done = 0;
  Writer piece;
  const auto pack_piece = [&] {
    Reader r{ByteView(piece.bytes())};
    const bool packed =
        write_compact_ops(r, c.start_op + done, c.actors.size(), w, EntryCount::kUntilDone)
            .has_value() &&
        r.done();
    piece.bytes().clear();
    return packed;
  };
  std::uint64_t in_piece = 0;
  Op scratch;
  std::uint64_t counter = c.start_op;
  bool ok = true;
  for (const auto& op : c.ops) {
    internal::for_each_in_run(op, counter, 0, scratch, [&](const Op& one, std::uint64_t) {
      if (in_piece == 0) piece.uleb(std::min(kPiece, total - done));
      write_op(piece, one);
      if (++in_piece == kPiece || done + in_piece == total) {
        ok = pack_piece();
        done += in_piece;
        in_piece = 0;
      }
      return ok;
    });
    if (!ok) return std::nullopt;
    counter += op.run;
  }
  return w.take();
}

}  // namespace crdt::internal
