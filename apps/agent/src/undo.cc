#include "apps/agent/src/undo.h"

#include <algorithm>
#include <map>
#include <set>

#include "apps/agent/src/block_diff.h"
#include "apps/agent/src/instruction.h"
#include "apps/agent/src/keywords.h"
#include "apps/agent/src/replicas.h"
#include "runtime/base/unicode.h"
#include "runtime/folio/doc_mut.h"

namespace kelp_agent::undo {

using folio::model::BlockView;
using folio::model::Handles;
using folio::model::read_str;
using kelp::Result;

namespace {

using Region = folio::model::Region;
using Blocks = std::map<std::string, BlockView>;

// Every live body block of the document, by id.
Result<Blocks> body_blocks(const crdt::Document& doc) {
  KELP_ASSIGN_OR_RETURN(auto h, folio::model::open(doc));
  KELP_ASSIGN_OR_RETURN(auto blocks, folio::model::materialize(doc, h));
  Blocks out;
  for (auto& b : blocks) out.emplace(b.id, std::move(b));
  return out;
}

std::optional<BlockView> find(const Blocks& blocks, const std::string& id) {
  auto it = blocks.find(id);
  if (it == blocks.end()) return std::nullopt;
  return it->second;
}

bool same(const std::optional<BlockView>& a, const std::optional<BlockView>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return same_block(*a, *b);
}

// Brings `doc` (which holds a part of `source`'s history) up to `heads`.
Result<void> advance(crdt::Document& doc, const crdt::Document& source,
                     std::span<const crdt::ChangeHash> heads) {
  const auto bytes = source.save_between(doc.heads(), heads);
  if (bytes.empty()) return {};
  KELP_ASSIGN_OR_RETURN(auto report, doc.load_incremental(crdt::ByteView(bytes)));
  (void)report;
  return {};
}

Result<void> restore_attrs(folio::DocMut& mut, const BlockView& want, const BlockView& now) {
  for (const auto& [key, value] : now.attrs) {
    if (!want.attrs.contains(key)) KELP_TRY(mut.clear_attr(Region::kBody, want.id, key));
  }
  for (const auto& [key, value] : want.attrs) {
    auto it = now.attrs.find(key);
    if (it == now.attrs.end() || it->second != value) {
      KELP_TRY(mut.set_attr(Region::kBody, want.id, key, value));
    }
  }
  return {};
}

// Marks are compared whole (name, value and range): what the block has and should not is
// taken off first, then what it should have and lacks is put back.
Result<void> restore_marks(folio::DocMut& mut, const BlockView& want) {
  KELP_ASSIGN_OR_RETURN(auto text, mut.text_obj(want.id));
  KELP_ASSIGN_OR_RETURN(auto marks, mut.document().marks(text));
  for (const auto& m : marks) {
    if (std::ranges::find(want.marks, m) == want.marks.end()) {
      KELP_TRY(mut.remove_mark(Region::kBody, want.id, m.start, m.end, m.name));
    }
  }
  KELP_ASSIGN_OR_RETURN(marks, mut.document().marks(text));
  for (const auto& m : want.marks) {
    if (std::ranges::find(marks, m) == marks.end()) {
      KELP_TRY(mut.set_mark(Region::kBody, want.id, m.start, m.end, m.name, m.value));
    }
  }
  return {};
}

Result<void> restore_state(folio::DocMut& mut, const BlockView& want, const BlockView& now) {
  if (now.kind != want.kind) KELP_TRY(mut.set_kind(Region::kBody, want.id, want.kind));
  KELP_TRY(restore_attrs(mut, want, now));
  if (now.text != want.text) {
    const auto splice = text_splice(now.text, want.text);
    KELP_TRY(mut.splice_text(want.id, splice.at, splice.del, splice.ins));
  }
  if (now.text != want.text || now.marks != want.marks) KELP_TRY(restore_marks(mut, want));
  return {};
}

std::string noun_of(const std::string& kind) {
  if (kind == "list_item") return "bullet";
  return kind;
}

}  // namespace

std::string describe(const BlockView& block) {
  auto out = "the " + noun_of(block.kind);
  if (!block.text.empty()) out += " \"" + block.text + "\"";
  return out;
}

namespace {

// Every block the run changed, the instruction and the answers included.
Result<std::vector<BlockEffect>> all_effects(const crdt::Document& doc, const RecordedRun& run,
                                             std::string_view agent_name) {
  // One copy of the history, brought forward step by step: up to a step's dependencies (the
  // document as the agent saw it), then through the step itself.
  crdt::Document then;
  std::vector<BlockEffect> effects;
  std::map<std::string, std::size_t> index;
  for (const auto& step : run.steps) {
    // A run record is document content any peer can write: only versions this agent made are
    // taken back.
    const auto info = doc.change_by_hash(step);
    if (!info || !actor_named(info->actor, agent_name)) continue;
    KELP_TRY_CTX(advance(then, doc, info->deps), "read the document before a step");
    KELP_ASSIGN_OR_RETURN(auto before, body_blocks(then));
    const std::vector<crdt::ChangeHash> through{step};
    KELP_TRY_CTX(advance(then, doc, through), "read the document after a step");
    KELP_ASSIGN_OR_RETURN(auto after, body_blocks(then));
    std::set<std::string> touched;
    for (const auto& [id, b] : before) {
      if (!same(b, find(after, id))) touched.insert(id);
    }
    for (const auto& [id, b] : after) {
      if (!before.contains(id)) touched.insert(id);
    }
    for (const auto& id : touched) {
      auto [at, fresh] = index.emplace(id, effects.size());
      if (fresh) effects.push_back({id, find(before, id), std::nullopt});
      auto& effect = effects[at->second];
      if (!fresh && !same(effect.after, find(before, id))) effect.edited_between = true;
      effect.after = find(after, id);
      effect.removed_as = effect.after ? std::nullopt : find(before, id);
    }
  }
  return effects;
}

bool addressed(const std::optional<BlockView>& b, std::string_view agent_name) {
  return b && addressed_instruction(b->text, agent_name).has_value();
}

// The instruction, the answer in its place and any other words to the agent are not the run's
// work.
std::vector<BlockEffect> work_of(std::vector<BlockEffect> effects, std::string_view agent_name) {
  std::erase_if(effects, [&](const BlockEffect& e) {
    return same(e.before, e.after) || addressed(e.before, agent_name) ||
           addressed(e.after, agent_name);
  });
  return effects;
}

}  // namespace

Result<std::vector<BlockEffect>> run_effects(const crdt::Document& doc, const RecordedRun& run,
                                             std::string_view agent_name) {
  KELP_ASSIGN_OR_RETURN(auto effects, all_effects(doc, run, agent_name));
  return work_of(std::move(effects), agent_name);
}

namespace {

// How many of the words are in the run's instruction or in a block it changed.
std::size_t words_naming(const Target& target, const std::vector<std::string>& words) {
  std::string said = kelp::unicode::folded(target.run.instruction);
  for (const auto& effect : target.effects) {
    for (const auto* b : {&effect.before, &effect.after}) {
      if (*b) said += "\n" + (*b)->kind + "\n" + kelp::unicode::folded((*b)->text);
    }
  }
  return static_cast<std::size_t>(std::ranges::count_if(
      words, [&](const std::string& w) { return said.find(w) != std::string::npos; }));
}

}  // namespace

Result<std::optional<Target>> undo_target(const crdt::Document& doc, const Handles& h,
                                          std::string_view agent_name, std::string_view words) {
  KELP_ASSIGN_OR_RETURN(auto runs, agent_runs(doc, h, agent_name));
  const auto wanted = keywords::content_words(words);
  std::optional<Target> chosen;
  std::size_t best = 0;
  std::size_t looked = 0;
  for (auto it = runs.rbegin(); it != runs.rend() && looked < kMostRunsBack; ++it) {
    if (it->is_undo || it->undone) continue;
    ++looked;
    KELP_ASSIGN_OR_RETURN(auto all, all_effects(doc, *it, agent_name));
    // A run that removed its instruction but changed nothing else here did its work through an
    // application (a brokered edit, a chat post): it is the latest run, though nothing of it is
    // the agent's to take back. One that only answered in its place is passed over.
    const bool closed = std::ranges::any_of(
        all, [&](const BlockEffect& e) { return addressed(e.before, agent_name) && !e.after; });
    auto work = work_of(std::move(all), agent_name);
    if (work.empty() && !closed) continue;
    Target target{std::move(*it), std::move(work)};
    if (wanted.empty()) return target;
    // The newest run that the most words name; the newest of all when none names any.
    const auto named = words_naming(target, wanted);
    if (!chosen || named > best) {
      best = named;
      chosen = std::move(target);
    }
  }
  return chosen;
}

Fate fate_of(const BlockEffect& effect, const std::optional<BlockView>& now) {
  if (!effect.after) return now ? Fate::kAlreadyGone : Fate::kTakeBack;
  if (!now) return effect.before ? Fate::kEditedSince : Fate::kAlreadyGone;
  if (effect.edited_between) return Fate::kEditedSince;
  return same_block(*now, *effect.after) ? Fate::kTakeBack : Fate::kEditedSince;
}

Result<void> take_back(crdt::Document& doc, const Handles& h, const BlockEffect& effect) {
  folio::DocMut mut(doc, h);
  if (!effect.before) return mut.tombstone_block_in(Region::kBody, effect.block);
  if (effect.after) return restore_state(mut, *effect.before, *effect.after);
  // A removed block comes back as it is, and then as it was before the run changed it, unless
  // someone else's words are in it: written between the run's steps, or into it after the run
  // removed it.
  KELP_TRY(mut.restore_block_in(Region::kBody, effect.block));
  if (effect.edited_between) return {};
  KELP_ASSIGN_OR_RETURN(auto blocks, body_blocks(doc));
  const auto now = find(blocks, effect.block);
  if (!now || same_block(*now, *effect.before)) return {};
  if (effect.removed_as && !same_block(*now, *effect.removed_as)) {
    // Written into after the removal: its kind and attributes go back, its words stay.
    auto want = *effect.before;
    want.text = now->text;
    want.marks = now->marks;
    return restore_state(mut, want, *now);
  }
  return restore_state(mut, *effect.before, *now);
}

namespace {

std::optional<std::string> table_of(const BlockEffect& effect) {
  for (const auto* b : {&effect.after, &effect.before}) {
    if (auto table = *b ? folio::model::table_of(**b) : std::nullopt) return table;
  }
  return std::nullopt;
}

}  // namespace

std::vector<Unit> units_of(std::vector<BlockEffect> effects) {
  std::vector<Unit> units;
  std::map<std::string, std::size_t> tables;
  for (auto& effect : effects) {
    const auto table = table_of(effect);
    if (!table) {
      units.push_back(Unit{{std::move(effect)}, std::nullopt});
      continue;
    }
    auto [at, fresh] = tables.emplace(*table, units.size());
    if (fresh) units.push_back(Unit{{}, table});
    units[at->second].members.push_back(std::move(effect));
  }
  return units;
}

UnitFate fate_of(const Unit& unit, const BodyNow& now) {
  UnitFate out;
  for (const auto& member : unit.members) {
    const auto block = find(now, member.block);
    switch (fate_of(member, block)) {
      case Fate::kEditedSince:
        return UnitFate{Fate::kEditedSince, block ? block : member.after};
      case Fate::kTakeBack:
        out.fate = Fate::kTakeBack;
        break;
      case Fate::kAlreadyGone:
        break;
    }
  }
  return out;
}

Result<void> take_back(crdt::Document& doc, const Handles& h, const Unit& unit,
                       const BodyNow& now) {
  for (const auto& member : unit.members) {
    if (fate_of(member, find(now, member.block)) == Fate::kTakeBack)
      KELP_TRY(take_back(doc, h, member));
  }
  return {};
}

}  // namespace kelp_agent::undo
