/*
 * Turns an edit already made in an open document into tracked changes. before_edit reads the body
 * and a string reading of everything outside it. as_suggestions, called after the edit, refuses
 * when that outside reading changed. It then matches body blocks by id, and Suggester restores
 * removed blocks and old text as tracked deletions, marks new blocks and text as tracked
 * insertions, and records format changes. Each change is stamped with origin, which pending later
 * filters on together with the author parsed as an actor id.
 */
#include "apps/agent/src/suggest.h"

#include <algorithm>
#include <map>

#include "apps/agent/src/block_diff.h"
#include "apps/agent/src/instruction.h"
#include "apps/agent/src/replicas.h"
#include "runtime/base/text.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/ids.h"
#include "runtime/folio/review.h"

namespace kelp_agent::suggest {

using folio::model::BlockView;
using folio::model::Region;
using kelp::Result;

namespace {

// Strings are kept as they are and the other alternatives go through std::to_string, so the
// outside reading can hold any attribute or style value.
std::string attr_text(const folio::model::AttrValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
          return v;
        } else {
          return std::to_string(v);
        }
      },
      value);
}

// One DocMut and one id generator serve the whole comparison, so every tracked change of an edit
// takes its id from the same seeded generator. `h` is a reference and must outlive the Suggester.
struct Suggester {
  folio::DocMut mut;
  folio::IdGen ids;
  const folio::model::Handles& h;
  std::string_view author, origin, agent_name;

  // Blocks for which addressed_instruction finds an instruction to agent_name are left exactly as
  // edited, with no tracked change.
  bool addressed(const BlockView& b) const {
    return addressed_instruction(b.text, agent_name).has_value();
  }

  // Passes on a failure to create the change; otherwise it stamps the new change id with origin.
  Result<void> noted(Result<std::string> change) {
    if (!change) return std::unexpected(change.error());
    return mut.set_change_origin(*change, origin);
  }

  // Whether the block is a pending insertion this author suggested: what is written into it
  // belongs to that insertion.
  bool pending_insertion(const BlockView& b) {
    // A block with no "change" attribute, or a non-string one, is not a pending insertion.
    auto it = b.attrs.find("change");
    if (it == b.attrs.end()) return false;
    const auto* id = std::get_if<std::string>(&it->second);
    if (id == nullptr) return false;
    const auto change = folio::model::read_obj(mut.document(), h.changes, *id, crdt::ObjType::kMap);
    return change && folio::model::read_str(mut.document(), *change, "kind") == "insertion" &&
           folio::model::read_str(mut.document(), *change, "author") == author;
  }

  bool pending_format(const std::string& block) {
    const auto& doc = mut.document();
    // Scans every change record on each call. A failed read of the change ids counts as no
    // changes.
    for (const auto& id : folio::model::change_ids(doc, h).value_or(std::vector<std::string>{})) {
      const auto change = folio::model::read_obj(doc, h.changes, id, crdt::ObjType::kMap);
      if (change && folio::model::read_str(doc, *change, "kind") == "format" &&
          folio::model::read_str(doc, *change, "block") == block &&
          folio::model::read_str(doc, *change, "author") == author) {
        return true;
      }
    }
    return false;
  }

  // The block is brought back into the body before its deletion is tracked, so it stays in view
  // until the change is settled.
  Result<void> removed(const BlockView& was) {
    if (addressed(was)) return {};
    KELP_TRY(mut.restore_block_in(Region::kBody, was.id));
    return noted(mut.track_block_change("deletion", was.id, author, ids));
  }

  Result<void> inserted(const BlockView& now) {
    if (addressed(now)) return {};
    return noted(mut.track_block_change("insertion", now.id, author, ids));
  }

  // Gives the `n` characters at `at` exactly the marks the block had over the `n` at `from`:
  // text written back beside an anchor would otherwise take the neighbouring mark.
  Result<void> mark_like(const std::string& block, std::size_t at, std::size_t n,
                         const std::vector<crdt::Mark>& was, std::size_t from) {
    // Clears every mark overlapping [at, at+n), then copies each old mark clipped to [from,
    // from+n), shifted by at - from. Example: old bold 0-4 with from=2, n=5 and at=7 is clipped to
    // 2-4 and set at 7-9.
    KELP_ASSIGN_OR_RETURN(auto text, mut.text_obj(block));
    KELP_ASSIGN_OR_RETURN(auto marks, mut.document().marks(text));
    for (const auto& m : marks) {
      const auto start = std::max(m.start, at), end = std::min(m.end, at + n);
      if (start < end) KELP_TRY(mut.remove_mark(Region::kBody, block, start, end, m.name));
    }
    for (const auto& m : was) {
      const auto start = std::max(m.start, from), end = std::min(m.end, from + n);
      if (start >= end) continue;
      KELP_TRY(
          mut.set_mark(Region::kBody, block, start - from + at, end - from + at, m.name, m.value));
    }
    return {};
  }

  Result<void> changed(const BlockView& was, const BlockView& now) {
    if (addressed(was) || addressed(now) || pending_insertion(was)) return {};
    // Example, if text_splice gives at=6, ins "3", removed "2" and del=1 for "milk: 2" -> "milk:
    // 3". Then inserted_end is 6 + 1 = 7, and "2" is written back at 7, so the block reads "milk:
    // 32". The deletion covers 7-8 and the insertion covers 6-7. Positions count Unicode scalars.
    if (was.text != now.text) {
      // The old text goes back after the new, so the block reads new-then-old until settled.
      const auto splice = text_splice(was.text, now.text);
      const auto inserted_end = splice.at + kelp::scalar_count(splice.ins);
      if (!splice.removed.empty()) {
        // The old text is written back first, so the tracked deletion spans real characters.
        KELP_TRY(mut.splice_text(now.id, inserted_end, 0, splice.removed));
        KELP_TRY(mark_like(now.id, inserted_end, splice.del, was.marks, splice.at));
        KELP_TRY(noted(mut.track_change("deletion", now.id, inserted_end, inserted_end + splice.del,
                                        author, ids)));
      }
      if (!splice.ins.empty()) {
        KELP_TRY(
            noted(mut.track_change("insertion", now.id, splice.at, inserted_end, author, ids)));
      }
    }
    // The "change" attribute is ignored on both sides, so tagging a block as a pending change is
    // not itself a format change.
    auto attrs = now.attrs, was_attrs = was.attrs;
    attrs.erase("change");
    was_attrs.erase("change");
    // Marks count only when the text is unchanged, since a text change alone already alters them.
    const bool format = was.kind != now.kind || was_attrs != attrs ||
                        (was.text == now.text && was.marks != now.marks);
    // One format change a block: the first holds what the block had before any of them.
    if (!format || pending_format(now.id)) return {};
    return noted(mut.track_format_change(now.id, was, author, ids));
  }
};

// Everything outside the body that an action can change, written out for comparison.
Result<std::string> outside_body(const crdt::Document& doc, const folio::model::Handles& h) {
  // Fields are joined with \x1f and records ended with \x1e. Marks are only counted, styles carry
  // "-" when tombstoned and "+" otherwise, and a missing meta value reads as empty. The comparison
  // is an exact string match, so any change in order or content counts as a change.
  std::string out;
  const auto add_blocks = [&](Region region) -> Result<void> {
    KELP_ASSIGN_OR_RETURN(auto blocks, folio::model::materialize_region(doc, h, region));
    for (const auto& b : blocks) {
      out += b.id + '\x1f' + b.kind + '\x1f' + b.text + '\x1f' + std::to_string(b.marks.size());
      for (const auto& [key, value] : b.attrs) out += '\x1f' + key + '=' + attr_text(value);
      out += '\x1e';
    }
    return {};
  };
  KELP_TRY(add_blocks(Region::kHeader));
  KELP_TRY(add_blocks(Region::kFooter));
  KELP_ASSIGN_OR_RETURN(auto styles, folio::model::style_ids(doc, h));
  for (const auto& name : styles) {
    out += name + (folio::model::style_is_tombstoned(doc, h, name).value_or(false) ? "-" : "+");
    for (const auto& [key, value] : folio::model::style_props(doc, h, name)) {
      out += '\x1f' + key + '=' + attr_text(value);
    }
    out += '\x1e';
  }
  KELP_ASSIGN_OR_RETURN(auto meta, doc.keys(h.meta));
  for (const auto& key : meta) {
    out += key + '=' + folio::model::read_str(doc, h.meta, key).value_or("") + '\x1e';
  }
  return out;
}

}  // namespace

// Must be read from the same document before the edit; as_suggestions compares against it.
Result<Before> before_edit(const crdt::Document& doc, const folio::model::Handles& h) {
  KELP_ASSIGN_OR_RETURN(auto body, folio::model::materialize(doc, h));
  KELP_ASSIGN_OR_RETURN(auto outside, outside_body(doc, h));
  return Before{std::move(body), std::move(outside)};
}

Result<void> as_suggestions(crdt::Document& doc, const folio::model::Handles& h,
                            const Before& edited, std::string_view author, std::string_view origin,
                            std::string_view agent_name) {
  KELP_ASSIGN_OR_RETURN(auto outside, outside_body(doc, h));
  // The check runs before anything is tracked, so a refused edit leaves no tracked changes behind.
  if (outside != edited.outside) {
    return kelp::fail(kelp::ErrorCode::kInvalidArgument,
                      "only the body takes suggestions, and this changes the header, footer, "
                      "styles or page settings");
  }
  const auto& before = edited.body;
  KELP_ASSIGN_OR_RETURN(auto after, folio::model::materialize(doc, h));
  // The maps hold pointers into `before` and `after`, which live until the function returns.
  Suggester s{folio::DocMut(doc, h), folio::seeded_id_gen(doc), h, author, origin, agent_name};
  std::map<std::string, const BlockView*> now;
  for (const auto& b : after) now.emplace(b.id, &b);
  std::map<std::string, const BlockView*> was;
  for (const auto& b : before) {
    was.emplace(b.id, &b);
    // Removals are handled first, in the old body's order, and insertions and changes follow in
    // the new body's order.
    if (!now.contains(b.id)) KELP_TRY(s.removed(b));
  }
  for (const auto& b : after) {
    auto it = was.find(b.id);
    if (it == was.end()) {
      KELP_TRY(s.inserted(b));
    } else if (!same_block(*it->second, b)) {
      KELP_TRY(s.changed(*it->second, b));
    }
  }
  return {};
}

Result<std::vector<std::string>> pending(const crdt::Document& doc, const folio::model::Handles& h,
                                         std::string_view origin, std::string_view agent_name) {
  KELP_ASSIGN_OR_RETURN(auto ids, folio::model::change_ids(doc, h));
  std::vector<std::string> out;
  for (const auto& id : ids) {
    const auto change = folio::model::read_obj(doc, h.changes, id, crdt::ObjType::kMap);
    // Changes with another origin, or without an author, are skipped. The author must then parse
    // as a hex actor id that actor_named matches to agent_name.
    if (!change || folio::model::read_str(doc, *change, "origin") != origin) continue;
    const auto author = folio::model::read_str(doc, *change, "author");
    if (!author) continue;
    const auto actor = crdt::ActorId::from_hex(*author);
    if (actor && actor_named(*actor, agent_name)) out.push_back(id);
  }
  return out;
}

}  // namespace kelp_agent::suggest
