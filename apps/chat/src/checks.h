// The argument checks of chat actions that can refuse: a message being sent (its channel, id,
// text, mentions, attachment and reply depth) and a message text being edited. Each refusal is
// an `ActionFailure` with code "kelp.invalid_arguments" and one of the fixed messages below.
// Pure reads; nothing here changes a document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "apps/chat/src/actions.h"
#include "apps/chat/src/message_ids.h"
#include "runtime/actions/action.h"
#include "runtime/crdt/document.h"

namespace chat {

inline constexpr std::size_t kMaxIdBytes = 128;
inline constexpr std::size_t kMaxAttachmentNameBytes = 255;
inline constexpr std::size_t kBlobLength = 64;
inline constexpr std::uint32_t kMaxSide = 16'384;
inline constexpr std::uint64_t kMaxAttachmentBytes = 33'554'432;

inline constexpr const char* kNoSuchChannel = "the channel to post in does not exist";
inline constexpr const char* kBadMessageId =
    "a message id is 1 to 128 ASCII letters, digits, \"-\" or \"_\"";
inline constexpr const char* kMessageIdTaken = "another message already has this id";
inline constexpr const char* kTextTooLong = "a message text is at most 65536 bytes";
inline constexpr const char* kMentionOutside = "a mention lies outside the message text";
inline constexpr const char* kBadAttachmentName =
    "an attachment name is 1 to 255 bytes without control characters";
inline constexpr const char* kBadAttachmentBlob = "an attachment blob is 64 hexadecimal digits";
inline constexpr const char* kBadAttachmentSize =
    "an attachment's size or dimensions are outside their limits";
inline constexpr const char* kReplyToReply = "a reply cannot answer another reply";

using CheckResult = std::expected<void, kelp_actions::ActionFailure>;

// Everything a `SendMessage` must satisfy against `doc`, cheapest first; the document-wide id
// check last, through `ids` when given (otherwise by reading every message).
[[nodiscard]] CheckResult check_send(const crdt::Document& doc, const act::SendMessage& send,
                                     MessageIdIndex* ids = nullptr);
// An edited text is bounded like a sent one.
[[nodiscard]] CheckResult check_edit(const act::EditMessage& edit);

}  // namespace chat
