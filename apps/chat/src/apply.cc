/*
 * Applies a chat action in two stages: checks that can refuse it before anything is written, then
 * a write that sends the variant to its internal effect. Only SendMessage and EditMessage have
 * checks; every other action goes straight to its write. The overload taking a MessageIdIndex lets
 * the send check consult it and reports each successful write to it.
 */
#include "apps/chat/src/apply.h"

#include "apps/chat/src/checks.h"
#include "apps/chat/src/internal/effects.h"

namespace chat {

using kelp_actions::ActionFailure;

namespace {

CheckResult check(const crdt::Document& doc, const ChatAction& action, MessageIdIndex* ids) {
  if (const auto* send = std::get_if<act::SendMessage>(&action)) return check_send(doc, *send, ids);
  if (const auto* edit = std::get_if<act::EditMessage>(&action)) return check_edit(*edit);
  return {};
}

std::expected<void, ActionFailure> write(crdt::Document& doc, const ChatAction& action) {
  // Sampled before the effect runs: with nothing pending beforehand, every pending write
  // afterwards is this action's, so rollback cannot drop the caller's earlier writes.
  const bool fresh = doc.pending_ops() == 0;
  auto done = std::visit([&](const auto& a) { return internal::effect(doc, a); }, action);
  if (done) return {};
  // Only this action's writes are pending in a fresh transaction: drop them, so that the
  // action changes nothing.
  if (fresh) doc.rollback();
  return std::unexpected(ActionFailure{kInternalCode, done.error().message()});
}

}  // namespace

std::expected<void, ActionFailure> apply_action(crdt::Document& doc, const ChatAction& action) {
  if (auto checked = check(doc, action, nullptr); !checked) return checked;
  return write(doc, action);
}

std::expected<void, ActionFailure> apply_action(crdt::Document& doc, const ChatAction& action,
                                                MessageIdIndex& ids) {
  if (auto checked = check(doc, action, &ids); !checked) return checked;
  // Asked before the write, because the write changes the very document it is asked about.
  const bool was_current = ids.current(doc);
  auto written = write(doc, action);
  if (!written) return written;
  const auto* send = std::get_if<act::SendMessage>(&action);
  ids.wrote(doc, was_current, send ? &send->id : nullptr);
  return {};
}

}  // namespace chat
