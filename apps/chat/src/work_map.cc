/*
 * Reads and writes a message's agent work map in two layouts: current fields hold JSON texts,
 * while older ones hold plain maps and bare words. Each reader tries the JSON text first and falls
 * back to the older layout, so a record reads the same whichever kind of writer stored it.
 * `write_work` compares the new record with the one `read_work` gave and writes only the
 * transition, reasoning and steps that changed. Steps dropped from the trace stay in the map with
 * "present" set to false, and `trace_of` then skips them.
 */
#include "apps/chat/src/work_map.h"

#include <algorithm>
#include <map>
#include <set>

#include "apps/chat/src/doc_values.h"
#include "apps/chat/src/doc_write.h"

namespace chat::doc {

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Older writers keyed steps by 8 hexadecimal characters.
std::string step_id(const std::string& key) {
  // Example: the key "0a1B2c3D" becomes "legacy_step_0a1B2c3D"; a 7- or 9-character key, or one
  // holding a "g", stays as it is.
  if (key.size() == 8 && std::ranges::all_of(key, is_hex)) return "legacy_step_" + key;
  return key;
}

// The older layout: a "state" map with a "kind" and a "since".
std::optional<StoredAgentTransition> legacy_transition(const crdt::Document& doc,
                                                       crdt::ObjId work) {
  auto m = read_map(doc, work, "state");
  if (!m) return std::nullopt;
  const auto kind = read_str(doc, *m, "kind");
  const auto since = read_u64(doc, *m, "since");
  const auto text = [&](const char* key) { return read_str(doc, *m, key); };
  if (kind == "taken") return StoredAgentTransition{work_state::Taken{}, since};
  if (kind == "waiting") return StoredAgentTransition{work_state::Waiting{text("app")}, since};
  if (kind == "doing") {
    return StoredAgentTransition{work_state::Doing{text("did"), text("about")}, since};
  }
  if (kind == "done") return StoredAgentTransition{work_state::Done{text("did")}, since};
  if (kind == "refused") return StoredAgentTransition{work_state::Refused{}, since};
  // An unknown or missing kind gives no transition, so `read_work` gives no record.
  return std::nullopt;
}

std::optional<StoredAgentTransition> transition_of(const crdt::Document& doc, crdt::ObjId work) {
  // A missing or unparsable text falls through to the older "state" map.
  if (auto parsed = parse_transition(read_str(doc, work, "transition"))) return std::move(*parsed);
  return legacy_transition(doc, work);
}

std::optional<AgentReasoning> reasoning_of(const crdt::Document& doc, crdt::ObjId work) {
  if (auto parsed = parse_reasoning(read_str(doc, work, "reasoning"))) return std::move(*parsed);
  // In the older layout, "reasoning" is a map whose "present" flag must be set and whose route
  // must be "model" or "floor"; any other route gives none.
  auto m = read_map(doc, work, "reasoning");
  if (!m || !read_bool(doc, *m, "present")) return std::nullopt;
  const auto route = read_str(doc, *m, "route");
  if (route != "model" && route != "floor") return std::nullopt;
  return AgentReasoning{route == "model" ? ReasoningRoute::kModel : ReasoningRoute::kFloor,
                        read_str(doc, *m, "why")};
}

std::optional<AgentStepOutcome> outcome_of(const crdt::Document& doc, crdt::ObjId step) {
  const auto text = read_str(doc, step, "outcome");
  if (auto parsed = parse_step_outcome(text)) return std::move(*parsed);
  // Older steps store the outcome as a bare word, with a refusal's reason in a separate "why"
  // field.
  if (text == "asked") return step_outcome::Asked{};
  if (text == "applied") return step_outcome::Applied{};
  if (text == "no_change") return step_outcome::NoChange{};
  if (text == "refused") return step_outcome::Refused{read_str(doc, step, "why")};
  return std::nullopt;
}

// Present steps whose outcome reads; by sequence, then id.
std::vector<AgentStep> trace_of(const crdt::Document& doc, crdt::ObjId work) {
  std::vector<AgentStep> out;
  auto trace = read_map(doc, work, "trace");
  if (!trace) return out;
  for (const auto& key : keys_of(doc, *trace)) {
    auto m = read_map(doc, *trace, key);
    // Steps marked not present, and steps whose outcome does not read, are left out of the trace.
    if (!m || !read_bool(doc, *m, "present")) continue;
    auto outcome = outcome_of(doc, *m);
    if (!outcome) continue;
    out.push_back({step_id(key), read_u64(doc, *m, "sequence"), read_str(doc, *m, "resource"),
                   read_str(doc, *m, "label"), std::move(*outcome)});
  }
  std::ranges::sort(out, [](const AgentStep& a, const AgentStep& b) {
    // Example: steps (2,"b"), (1,"z"), (2,"a") come out as (1,"z"), (2,"a"), (2,"b").
    return std::tie(a.sequence, a.id) < std::tie(b.sequence, b.id);
  });
  return out;
}

kelp::Result<void> write_step(crdt::Document& doc, crdt::ObjId trace, const AgentStep& step,
                              const AgentStep* stored) {
  KELP_ASSIGN_OR_RETURN(auto m, ensure_map(doc, trace, step.id));
  KELP_TRY(put_bool(doc, m, "present", true));
  // Sequence, resource and label are written only for a step that is new under this key; a stored
  // step keeps its values.
  if (stored == nullptr) {
    KELP_TRY(put_int(doc, m, "sequence", stored_int(step.sequence)));
    KELP_TRY(put_str(doc, m, "resource", step.resource));
    KELP_TRY(put_str(doc, m, "label", step.label));
  }
  // An unchanged outcome writes nothing; any other step writes its outcome as JSON text, replacing
  // a legacy bare word.
  if (stored != nullptr && stored->outcome == step.outcome) return {};
  return put_str(doc, m, "outcome", to_json_text(step.outcome));
}

// Writes each new step; a step counts as stored when the record read before held it under its
// own key (a legacy key's step moves to its new key whole).
kelp::Result<void> write_trace(crdt::Document& doc, crdt::ObjId work,
                               const std::optional<AgentWork>& before, const AgentWork& next) {
  KELP_ASSIGN_OR_RETURN(auto trace, ensure_map(doc, work, "trace"));
  std::map<std::string_view, const AgentStep*> old;
  if (before) {
    // The keys view `before`'s step ids, which stay alive for the whole call.
    for (const auto& s : before->trace) old.emplace(s.id, &s);
  }
  std::set<std::string_view> ids;
  for (const auto& step : next.trace) {
    ids.insert(step.id);
    auto it = old.find(step.id);
    // A legacy step reads under "legacy_step_" and its key, but its map sits under the bare
    // 8-character key, so no map exists under its new id; it counts as new and is written there
    // whole.
    const bool stored = it != old.end() && read_map(doc, trace, step.id).has_value();
    KELP_TRY(write_step(doc, trace, step, stored ? it->second : nullptr));
  }
  // Every map under the trace whose key is not in the new trace is marked not present rather than
  // deleted, including the legacy keys just moved.
  for (const auto& key : doc.keys(trace).value_or(std::vector<std::string>{})) {
    if (ids.contains(key) || !read_map(doc, trace, key)) continue;
    KELP_TRY(put_bool(doc, *read_map(doc, trace, key), "present", false));
  }
  return {};
}

}  // namespace

std::optional<AgentWork> read_work(const crdt::Document& doc, crdt::ObjId message) {
  auto work = read_map(doc, message, "work");
  if (!work) return std::nullopt;
  auto transition = transition_of(doc, *work);
  // A work map without a readable transition counts as no record at all, whatever its reasoning or
  // trace hold.
  if (!transition) return std::nullopt;
  return AgentWork{std::move(transition->state), transition->since, reasoning_of(doc, *work),
                   trace_of(doc, *work)};
}

kelp::Result<void> write_work(crdt::Document& doc, crdt::ObjId message,
                              const std::optional<AgentWork>& before, const AgentWork& next) {
  KELP_ASSIGN_OR_RETURN(auto work, ensure_map(doc, message, "work"));
  // Example: the same since and state as before write no transition, while a missing `before`
  // writes all three parts.
  if (!before || before->since != next.since || before->state != next.state) {
    const StoredAgentTransition transition{next.state, next.since};
    KELP_TRY(put_str(doc, work, "transition", to_json_text(transition)));
  }
  if (!before || before->reasoning != next.reasoning) {
    // Having no reasoning is stored as the text "null", which replaces whatever was stored under
    // the key.
    const auto text = next.reasoning ? to_json_text(*next.reasoning) : std::string("null");
    KELP_TRY(put_str(doc, work, "reasoning", text));
  }
  return write_trace(doc, work, before, next);
}

}  // namespace chat::doc
