// Bringing back blocks that someone wrote into after their removal (see removal_watch.h): one
// edit restores them where they stood, and the agent says so, in the answer of the run in hand or
// in an answer paragraph of its own.
#include <algorithm>
#include <cctype>

#include "apps/agent/src/execution.h"
#include "apps/agent/src/log_targets.h"
#include "apps/agent/src/main_document.h"
#include "apps/agent/src/replies.h"
#include "apps/agent/src/undo.h"
#include "runtime/folio/doc_mut.h"

namespace kelp_agent {

using folio::model::BlockView;
using kelp::Result;
namespace act = word_processor::act;
namespace log = kelp::log;

namespace {

// A writer's name as their actor carries it (the part before any "#"), when it is plain words.
std::optional<std::string> name_of(const crdt::ActorId& actor) {
  // The name is the actor's bytes up to the first "#", or all of them if there is none.
  // "Claude#chat#0a1b2c3d" gives "Claude".
  std::string name(actor.bytes.begin(), std::ranges::find(actor.bytes, '#'));
  const auto plain = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ' ' || c == '-' || c == '_';
  };
  // Names that are empty, longer than 40 characters, or contain anything other than letters,
  // digits, space, "-" or "_" are dropped, and that writer goes unnamed.
  if (name.empty() || name.size() > 40 || !std::ranges::all_of(name, plain)) return std::nullopt;
  return name;
}

// When the agent itself removed the block, one fixed sentence is used. Otherwise the writers'
// plain names are used, or "someone" when none is usable.
std::string sentence_for(const Revival& revival) {
  const auto what = "I brought back " + undo::describe(revival.block);
  if (revival.removed_by_agent) return what + " because it was edited after I removed it.";
  std::vector<std::string> names;
  for (const auto& writer : revival.writers) {
    auto name = name_of(writer);
    // Several actors that share one name, such as two processes of one agent, are named once.
    if (name && std::ranges::find(names, *name) == names.end()) names.push_back(std::move(*name));
  }
  if (names.empty()) return what + " because someone was still writing in it when it was removed.";
  // For the names ann and bob, the sentence continues " with the words ann and bob were still
  // writing in it when it was removed."
  return what + " with the words " + joined(names) + (names.size() == 1 ? " was" : " were") +
         " still writing in it when it was removed.";
}

// Where an answer about `block` goes: after it, or after the list or table it is part of.
std::string answer_after(const std::vector<BlockView>& blocks, const std::string& block) {
  // A block that cannot be found is answered right after its own id.
  auto at = std::ranges::find(blocks, block, &BlockView::id);
  if (at == blocks.end()) return block;
  const auto kind = at->kind;
  // A list item or cell walks forward to the last consecutive block of the same kind, so the
  // answer follows the whole list or table instead of landing inside it.
  if (kind == "list_item" || kind == "cell") {
    while (std::next(at) != blocks.end() && std::next(at)->kind == kind) ++at;
  }
  return at->id;
}

}  // namespace

// Every due block and the blocks in its `with` list are restored in the body within one edit. The
// count only names the edit: two revivals, one of them with three cells, give "bring back 5
// block(s)". due.front() is read, so callers pass a non-empty list.
Result<std::vector<std::string>> Execution::restore_revived(const std::vector<Revival>& due) {
  KELP_ASSIGN_OR_RETURN(auto handles, main_handles(replicas_));
  std::size_t blocks = 0;
  for (const auto& r : due) blocks += 1 + r.with.size();
  // The first restore that fails ends the edit with that error.
  const auto restore = [&](crdt::Document& doc) -> Result<void> {
    folio::DocMut mut(doc, handles);
    for (const auto& r : due) {
      KELP_TRY(mut.restore_block_in(folio::model::Region::kBody, r.block.id));
      for (const auto& cell : r.with)
        KELP_TRY(mut.restore_block_in(folio::model::Region::kBody, cell));
    }
    return {};
  };
  KELP_ASSIGN_OR_RETURN(
      auto applied,
      apply_edit("bring back " + std::to_string(blocks) + " block(s)", due.front().block.id,
                 restore, Then::kGoOn, std::nullopt, Owner::kNoRun));
  // A refused edit is only warned about. The empty list it returns makes callers add no sentences.
  if (applied.refused()) {
    kSession.warn("could not bring removed blocks back: " + applied.why);
    return std::vector<std::string>{};
  }
  std::vector<std::string> sentences;
  for (const auto& r : due) {
    kSession.info("brought back a block written into after its removal",
                  log::field("block", r.block.id), log::field("cells", r.with.size()));
    sentences.push_back(sentence_for(r));
  }
  return sentences;
}

// Revivals found during a run go into kept_, for that run's answer, instead of a separate
// paragraph.
Result<void> Execution::bring_back_in_run() {
  auto* main = replicas_.main();
  // With no main replica, there is nothing to watch.
  if (main == nullptr) return {};
  KELP_ASSIGN_OR_RETURN(auto handles, main_handles(replicas_));
  const auto due = watch_.due(main->document, handles);
  if (due.empty()) return {};
  KELP_ASSIGN_OR_RETURN(auto sentences, restore_revived(due));
  for (auto& s : sentences) kept_.push_back(std::move(s));
  return {};
}

// Outside a run, the sentences become one paragraph of their own: the agent's name, a colon, then
// each sentence after a space.
Result<void> Execution::bring_back(const std::vector<Revival>& due) {
  if (due.empty()) return {};
  KELP_ASSIGN_OR_RETURN(auto sentences, restore_revived(due));
  // An empty list means the restoring edit was refused, so no answer is written.
  if (sentences.empty()) return {};
  std::string answer = options_.name + ":";
  for (const auto& s : sentences) answer += " " + s;
  KELP_ASSIGN_OR_RETURN(auto blocks, main_blocks(replicas_));
  KELP_ASSIGN_OR_RETURN(
      auto applied,
      apply_action(act::InsertParagraph{answer_after(blocks, due.front().block.id), answer},
                   Then::kGoOn));
  // A refused answer paragraph does not undo the restore that already happened.
  if (applied.refused()) kSession.warn("the answer was refused: " + applied.why);
  return {};
}

}  // namespace kelp_agent
