/*
 * Keeps a view of the body's blocks, and of which paragraphs carry an instruction, in step with a
 * document between passes. `refresh` compares the document's heads with those last seen and either
 * returns at once, applies the delta's texts through `update`, or falls back to `rebuild`. Entries
 * are held in body order; `by_text_` maps each block's text object to its entry's position.
 * `instructions_` holds the positions `classify` found carrying an instruction, so `first_where`
 * walks them in document order.
 */
#include "apps/agent/src/instruction_index.h"

namespace kelp_agent {

namespace {

// Objects are keyed by counter, then actor, so two keys are equal only when both parts match.
std::pair<std::uint64_t, std::uint32_t> key_of(const crdt::ObjId& obj) {
  return {obj.counter, obj.actor};
}

}  // namespace

kelp::Result<void> InstructionIndex::refresh(const crdt::Document& doc,
                                             const folio::model::Handles& h,
                                             const std::optional<MainDelta>& delta) {
  // Reads see an open transaction that the heads do not show: never keep such a view.
  const bool pending = doc.pending_ops() > 0;
  auto heads = doc.heads();
  // A settled view whose heads have not moved needs no reading at all.
  if (valid_ && !pending && heads == heads_) return {};
  // The delta is used only when it starts exactly at the kept heads and ends at the current ones;
  // a view at heads A with a delta from B to C reads the whole body.
  const bool follows = valid_ && !pending && delta && delta->before == heads_ && delta->after == heads;
  // `delta` is dereferenced only when `follows` is true. A false `update` (an unknown object, or a
  // text that cannot be read) also leads to a whole read.
  if (!follows || !update(doc, delta->objects)) KELP_TRY(rebuild(doc, h));
  heads_ = std::move(heads);
  // During an open transaction the view is kept but not valid, so the next refresh reads the body
  // again even if the heads are unchanged.
  valid_ = !pending;
  return {};
}

kelp::Result<void> InstructionIndex::rebuild(const crdt::Document& doc,
                                             const folio::model::Handles& h) {
  valid_ = false;
  // The generation counts whole reads, including one that later fails; `valid_` stays false then,
  // because `refresh` returns before setting it.
  ++generation_;
  entries_.clear();
  by_text_.clear();
  instructions_.clear();
  KELP_ASSIGN_OR_RETURN(auto blocks, folio::model::materialize(doc, h));
  for (auto& block : blocks) {
    KELP_ASSIGN_OR_RETURN(auto text, folio::model::block_text_obj(doc, h, folio::model::Region::kBody,
                                                                  block.id));
    // The position is taken before `push_back`, so `entries_.size()` is the new entry's index.
    by_text_.emplace(key_of(text), entries_.size());
    entries_.push_back(Entry{std::move(block.id), std::move(block.kind), text, std::move(block.text)});
    classify(entries_.size() - 1);
  }
  return {};
}

bool InstructionIndex::update(const crdt::Document& doc, const std::vector<crdt::ObjId>& objects) {
  // Every object is checked before any is applied, so an unknown object leaves the entries
  // untouched.
  for (const auto& obj : objects) {
    if (!by_text_.contains(key_of(obj))) return false;
  }
  for (const auto& obj : objects) {
    const auto position = by_text_.at(key_of(obj));
    auto text = doc.text(obj);
    if (!text) return false;
    entries_[position].content = std::move(*text);
    classify(position);
  }
  return true;
}

void InstructionIndex::classify(std::size_t position) {
  const auto& e = entries_[position];
  if (instruction_in(e.id, e.kind, e.content, position, name_)) {
    instructions_.insert(position);
  } else {
    instructions_.erase(position);
  }
}

std::optional<Instruction> InstructionIndex::first() const {
  return first_where([](const std::string&) { return true; });
}

std::optional<Instruction> InstructionIndex::first_where(
    const std::function<bool(const std::string&)>& wanted) const {
  for (const auto position : instructions_) {
    const auto& e = entries_[position];
    // The instruction is derived again from the stored entry rather than kept.
    if (wanted(e.id)) return instruction_in(e.id, e.kind, e.content, position, name_);
  }
  return std::nullopt;
}

std::vector<std::string> InstructionIndex::live_ids() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.id);
  return out;
}

}  // namespace kelp_agent
