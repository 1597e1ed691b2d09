/*
 * Validates a message about to be sent or edited. Success is an empty expected; otherwise the
 * first refusal found comes back as kInvalidArguments with one of the fixed messages. check_send
 * tests in a fixed order: the channel exists, the id's shape, the text length, mentions inside the
 * text on UTF-8 boundaries, the attachment's fields, reply depth, and last the document-wide id
 * uniqueness, optionally through a MessageIdIndex. It only reads the document.
 */
#include "apps/chat/src/checks.h"

#include <algorithm>

#include "apps/chat/src/doc_records.h"
#include "apps/chat/src/internal/text.h"

namespace chat {

namespace {

// The one failure shape every check here returns, carrying the invalid-arguments code.
std::unexpected<kelp_actions::ActionFailure> refuse(const char* message) {
  return std::unexpected(kelp_actions::ActionFailure{kelp_actions::kInvalidArguments, message});
}

// ASCII only, so any byte of a multi-byte UTF-8 character fails.
bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Inclusive at both ends, so a low of 1 refuses an empty name or a zero size.
bool between(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return value >= low && value <= high;
}

// On a character boundary of UTF-8 `text` (or at its end).
bool boundary(std::string_view text, std::uint64_t at) {
  // Continuation bytes have the top bits 10. In "é" (C3 A9), offset 1 lands on A9 and is refused.
  return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// start is checked against size before the subtraction, so text.size() - m.start cannot wrap.
// Comparing len with the room left avoids computing start + len, which could overflow. For a
// 5-byte text, start 3 with len 2 fits and len 3 does not.
bool mention_fits(std::string_view text, const Mention& m) {
  return m.start <= text.size() && m.len <= text.size() - m.start && boundary(text, m.start) &&
         boundary(text, m.start + m.len);
}

// An image needs both sides in 1..kMaxSide. A video needs a size in 1..kMaxAttachmentBytes, while
// its sides may be 0. Anything that is neither is read as a File and checked by size alone.
bool sizes_fit(const Attachment& a) {
  using namespace attachment;
  if (const auto* i = std::get_if<Image>(&a)) {
    return between(i->w, 1, kMaxSide) && between(i->h, 1, kMaxSide);
  }
  if (const auto* v = std::get_if<Video>(&a)) {
    return between(v->size, 1, kMaxAttachmentBytes) && v->w <= kMaxSide && v->h <= kMaxSide;
  }
  return between(std::get<File>(a).size, 1, kMaxAttachmentBytes);
}

CheckResult check_attachment(const Attachment& a) {
  // The visitor reads name and blob from whichever alternative is held; the references point into
  // a, which outlives their use here.
  const auto& [name, blob] = std::visit(
      [](const auto& x) {
        return std::pair<const std::string&, const std::string&>(x.name, x.blob);
      },
      a);
  if (!between(name.size(), 1, kMaxAttachmentNameBytes) || internal::has_control_character(name)) {
    return refuse(kBadAttachmentName);
  }
  if (blob.size() != kBlobLength || !std::ranges::all_of(blob, hex_digit)) {
    return refuse(kBadAttachmentBlob);
  }
  if (!sizes_fit(a)) return refuse(kBadAttachmentSize);
  return {};
}

// Replies are one level deep; a parent unknown to the channel is taken as it is.
bool parent_fits(const crdt::Document& doc, const act::SendMessage& send) {
  // No parent, or an empty one, means a top-level message.
  if (!send.parent || send.parent->empty()) return true;
  auto parent = doc::find_message(doc, send.channel, *send.parent);
  // The parent may be answered only if its own "parent" field is empty; a parent the channel does
  // not know passes.
  return !parent || doc::read_str(doc, parent->obj, "parent").empty();
}

}  // namespace

CheckResult check_send(const crdt::Document& doc, const act::SendMessage& send,
                       MessageIdIndex* ids) {
  if (!doc::find_channel(doc, send.channel)) return refuse(kNoSuchChannel);
  if (!between(send.id.size(), 1, kMaxIdBytes) || !std::ranges::all_of(send.id, id_char)) {
    return refuse(kBadMessageId);
  }
  if (send.text.size() > kMaxTextBytes) return refuse(kTextTooLong);
  if (!std::ranges::all_of(send.mentions,
                           [&](const Mention& m) { return mention_fits(send.text, m); })) {
    return refuse(kMentionOutside);
  }
  // KELP_TRY returns the attachment's refusal from check_send when there is one.
  if (send.attachment) KELP_TRY(check_attachment(*send.attachment));
  if (!parent_fits(doc, send)) return refuse(kReplyToReply);
  // Runs last because it is the costliest: the index when given, otherwise a read of every
  // message.
  const bool used = ids ? ids->used(doc, send.id) : doc::message_id_used(doc, send.id);
  if (used) return refuse(kMessageIdTaken);
  return {};
}

// Only the length is checked here; whether the edited message exists is not.
CheckResult check_edit(const act::EditMessage& edit) {
  if (edit.text.size() > kMaxTextBytes) return refuse(kTextTooLong);
  return {};
}

}  // namespace chat
