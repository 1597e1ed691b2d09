// Hostile inputs to the decoders: sizes that the bytes do not back are refused with an error
// before anything is allocated for them.
#include <gtest/gtest.h>

#include <map>

#include "runtime/crdt/document.h"
#include "runtime/crdt/internal/document_impl.h"

namespace crdt {
namespace {

// Column numbers of the whole-document format (DESIGN.md lists them in this order).
constexpr std::size_t kChangeActor = 0, kChangeStart = 1, kChangeTime = 2, kChangeMessage = 3,
                      kChangeDepCount = 4, kChangeOpCount = 6, kOpHead = 7, kColumns = 24,
                      kStateColumns = 7;

struct Column {
  std::uint64_t expanded;
  Bytes packed;
};

Bytes literal(Bytes bytes) {
  Writer w;
  w.uleb(bytes.size() << 1);
  w.raw(ByteView(bytes));
  return w.take();
}

Bytes run(std::uint64_t copies, std::uint8_t byte) {
  Writer w;
  w.uleb((copies << 1) | 1);
  w.u8(byte);
  return w.take();
}

// `tokens` runs of 192 zero bytes: a column expanded 64 times, as far as run-length coding may.
Column cut_runs(std::size_t tokens) {
  Column out{tokens * 192, {}};
  for (std::size_t i = 0; i < tokens; ++i) {
    const auto token = run(192, 0);
    out.packed.insert(out.packed.end(), token.begin(), token.end());
  }
  return out;
}

Bytes varint(std::uint64_t v) {
  Writer w;
  w.uleb(v);
  return w.take();
}

// A save of one actor whose columns are given by number (the rest empty), wrapped as the
// library wraps its own.
Bytes save_with_columns(std::uint64_t changes, const std::map<std::size_t, Column>& columns) {
  Writer body;
  body.uleb(1);
  body.str("a");
  body.uleb(changes);
  body.uleb(kColumns);
  for (std::size_t i = 0; i < kColumns; ++i) {
    const auto it = columns.find(i);
    body.uleb(it == columns.end() ? 0 : it->second.expanded);
    body.uleb(it == columns.end() ? 0 : it->second.packed.size());
  }
  for (const auto& [i, column] : columns) body.raw(ByteView(column.packed));
  // The state of an empty document: no objects but the root, which holds no keys.
  const auto shape = literal({0, 0});
  body.uleb(kStateColumns);
  body.uleb(2);
  body.uleb(shape.size());
  for (std::size_t i = 2; i < 2 * kStateColumns; ++i) body.uleb(0);
  body.raw(ByteView(shape));
  return wrap_document_body(ByteView(body.bytes()), {});
}

// One change whose author, start, time, message and dependency fields are zero, declaring
// `ops` operations over an op-head column of `heads` bytes, one run.
Bytes save_declaring_ops(std::uint64_t ops, std::uint64_t heads) {
  const Column zero{1, literal({0})};
  return save_with_columns(1, {{kChangeActor, zero},
                               {kChangeStart, zero},
                               {kChangeTime, zero},
                               {kChangeMessage, zero},
                               {kChangeDepCount, zero},
                               {kChangeOpCount, {varint(ops).size(), literal(varint(ops))}},
                               {kOpHead, {heads, run(heads, 0)}}});
}

// A single change as an incremental chunk: header of author "z", then `tail` as it is.
Bytes chunk_with_tail(const Bytes& tail) {
  Writer change;
  change.u8(1);
  change.str("z");
  change.uleb(1);  // seq
  change.uleb(1);  // start op
  change.sleb(0);  // time
  change.u8(0);    // no message
  change.uleb(0);  // no dependencies
  change.raw(ByteView(tail));
  Writer out;
  out.raw(std::string_view("KC"));
  out.uleb(change.size());
  out.raw(ByteView(change.bytes()));
  return out.take();
}

Bytes with_zeros(Bytes head, std::size_t zeros) {
  head.resize(head.size() + zeros, 0);
  return head;
}

struct Case {
  const char* name;
  Bytes bytes;
  const char* message;
};

void expect_error(const kelp::Error& error, const char* message) {
  EXPECT_EQ(error.code(), kelp::ErrorCode::kMalformed);
  const auto causes = error.causes();
  EXPECT_EQ(causes.empty() ? error.message() : causes.back(), message) << error.report();
}

// Each case is refused with kMalformed and the given innermost message: by a verifying load,
// and by a trusting one at the latest when the history is first needed.
void expect_refused(const Case& c) {
  SCOPED_TRACE(c.name);
  const auto verified = Document::load(ByteView(c.bytes), SavedState::kVerify);
  ASSERT_FALSE(verified);
  expect_error(verified.error(), c.message);
  const auto trusted = Document::load(ByteView(c.bytes));
  if (!trusted) return expect_error(trusted.error(), c.message);
  const auto checked = trusted->verify();
  ASSERT_FALSE(checked);
  expect_error(checked.error(), c.message);
}

TEST(DecodeLimits, SavesDeclaringMoreThanTheirBytesBackAreRefused) {
  const std::uint64_t kHuge = 200'000'000;
  // With op heads in one 3-byte run, the packed columns of `save_declaring_ops` take 15 bytes
  // (five 2-byte literals, a 2-byte count): 960 expanded bytes at most, 6 of them not heads.
  const std::uint64_t kHeadsAtLimit = 64 * 15 - 6;
  const Case cases[] = {
      {"a change of 200 million operations over one run", save_declaring_ops(kHuge, kHuge),
       "columns expand beyond the run-length limits"},
      {"a column of almost 2 GiB", save_declaring_ops(1, (1ull << 31) - 64), "value out of range"},
      {"run-length expansion at its limit (then short of columns)",
       save_declaring_ops(1, kHeadsAtLimit), "truncated"},
      {"run-length expansion one byte past its limit", save_declaring_ops(1, kHeadsAtLimit + 1),
       "columns expand beyond the run-length limits"},
      {"more operations than op heads", save_declaring_ops(3, 2), "count exceeds the input"},
      {"column bytes that no change uses", save_with_columns(0, {{kOpHead, {1, literal({0})}}}),
       "columns hold bytes no change uses"},
      {"2 MiB of columns from a save of a few hundred bytes",
       save_with_columns(0, {{kOpHead, cut_runs(11'000)}}),
       "columns too large for the save's size"},
      {"a body declared 51,200 times its compressed size",
       Bytes{'K', 'L', 'P', 'D', 1, 0, 0x80, 0xa0, 0x1f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       "implausible document size"},
      {"more heads than bytes", Bytes{'K', 'L', 'P', 'D', 1, 2, 0, 0}, "count exceeds the input"},
  };
  for (const auto& c : cases) expect_refused(c);
}

TEST(DecodeLimits, ChangesDeclaringMoreThanTheirBytesBackAreRefused) {
  // Tails: other actors, operations (head, object, key or element, ..., predecessors).
  const Case cases[] = {
      {"an operation per byte", chunk_with_tail(with_zeros({0, 40}, 40)),
       "count exceeds the input"},
      {"another actor per byte", chunk_with_tail(with_zeros({30}, 30)), "count exceeds the input"},
      {"a predecessor per byte", chunk_with_tail(with_zeros({0, 1, 0x14, 0, 0, 20}, 20)),
       "count exceeds the input"},
  };
  for (const auto& c : cases) expect_refused(c);
}

TEST(DecodeLimits, LongRunsSaveWithinTheLimits) {
  // One change of equal characters: every column is one long run. Ten thousand pass the
  // run-length limit only with runs cut; 120,000, compressed, would pass the limit on columns
  // per byte of save, and are stored uncompressed instead.
  for (const std::size_t length : {10'000, 120'000}) {
    SCOPED_TRACE(length);
    Document doc(ActorId::from_string("a"));
    const auto text = doc.put_object(kRoot, "t", ObjType::kText).value();
    ASSERT_TRUE(doc.splice_text(text, 0, 0, std::string(length, 'x')));
    doc.commit({.time = 0});
    const auto saved = doc.save();
    auto loaded = Document::load(ByteView(saved));
    ASSERT_TRUE(loaded) << loaded.error().report();
    EXPECT_EQ(loaded->text(text).value(), std::string(length, 'x'));
  }
}

}  // namespace
}  // namespace crdt
