/*
 * Renders the contract enums and variants in the debug form. Values without data render as bare
 * names, and alternatives that carry data render as a Record holding quoted text or a JSON schema
 * dumped and then quoted.
 */
#include "runtime/actions/contract.h"

#include "runtime/actions/debug.h"

namespace kelp_actions {

std::string render(Permission p) {
  switch (p) {
    case Permission::kNone: return "None";
    case Permission::kRead: return "Read";
    case Permission::kComment: return "Comment";
    case Permission::kWrite: return "Write";
    case Permission::kInvite: return "Invite";
    case Permission::kAdmin: return "Admin";
  }
  // Reached only when the value matches no enumerator, as after casting an out-of-range number;
  // such a value renders as None.
  return "None";
}

std::string render(Risk r) {
  switch (r) {
    case Risk::kNone: return "None";
    case Risk::kLow: return "Low";
    case Risk::kDestructive: return "Destructive";
    case Risk::kPrivileged: return "Privileged";
    case Risk::kSensitive: return "Sensitive";
  }
  return "None";
}

std::string render(Retry r) {
  switch (r) {
    case Retry::kIdempotent: return "Idempotent";
    case Retry::kRetryWithInvocationId: return "RetryWithInvocationId";
    case Retry::kAtMostOnce: return "AtMostOnce";
  }
  // An unmatched value renders as AtMostOnce, the same as Contract's default retry.
  return "AtMostOnce";
}

std::string render(const Confirmation& c) {
  if (std::holds_alternative<ConfirmNone>(c)) return "None";
  if (std::holds_alternative<Confirm>(c)) return "Confirm";
  // The two field-less alternatives are handled above, so only ConfirmPhrase remains and std::get
  // cannot throw; the phrase is escaped, e.g. delete "all" renders as Phrase { phrase: "delete
  // \"all\"" }.
  return debug::Record("Phrase").field("phrase", debug::quote(std::get<ConfirmPhrase>(c).phrase)).str();
}

std::string render(const Execution& e) {
  if (std::holds_alternative<Immediate>(e)) return "Immediate";
  if (const auto* b = std::get_if<Background>(&e)) {
    return debug::Record("Background").field("cancellable", debug::boolean(b->cancellable)).str();
  }
  const auto& s = std::get<Streaming>(e);
  // The item schema is dumped as compact JSON and then quoted, so its inner quotes come out
  // escaped.
  return debug::Record("Streaming")
      .field("cancellable", debug::boolean(s.cancellable))
      .field("item_schema", debug::quote(s.item_schema.dump()))
      .str();
}

std::string render(const ResultKind& r) {
  if (std::holds_alternative<ResultNone>(r)) return "None";
  if (std::holds_alternative<ResultJob>(r)) return "Job";
  if (const auto* res = std::get_if<ResultResource>(&r)) {
    return debug::Record("Resource").field("resource_kind", debug::quote(res->resource_kind)).str();
  }
  // ResultJson is the only alternative left here; its schema is dumped and quoted the same way as
  // Streaming's.
  return debug::Record("Json").field("schema", debug::quote(std::get<ResultJson>(r).schema.dump())).str();
}

}  // namespace kelp_actions
