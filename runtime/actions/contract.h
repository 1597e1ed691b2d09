// Contracts: what performing an action entails (permission, risk, confirmation, retry,
// reversibility, execution, result), and an action's availability.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelp_actions {

// The numbers reach the broker's catalogue messages and must not change.
enum class Permission : std::uint8_t { kNone = 0, kRead = 1, kComment = 2, kWrite = 3, kInvite = 4, kAdmin = 5 };
enum class Risk : std::uint8_t { kNone = 0, kLow = 1, kDestructive = 2, kPrivileged = 3, kSensitive = 4 };
enum class Retry : std::uint8_t { kIdempotent = 0, kRetryWithInvocationId = 1, kAtMostOnce = 2 };

struct ConfirmNone {};
struct Confirm {};
struct ConfirmPhrase {
  std::string phrase;
};
using Confirmation = std::variant<ConfirmNone, Confirm, ConfirmPhrase>;

struct Immediate {};
struct Background {
  bool cancellable = false;
};
struct Streaming {
  bool cancellable = false;
  nlohmann::json item_schema;
};
using Execution = std::variant<Immediate, Background, Streaming>;

struct ResultNone {};
struct ResultResource {
  std::string resource_kind;
};
struct ResultJob {};
struct ResultJson {
  nlohmann::json schema;
};
using ResultKind = std::variant<ResultNone, ResultResource, ResultJob, ResultJson>;

// The default contract of an action: an ordinary edit of the document.
struct Contract {
  Permission permission = Permission::kWrite;
  Risk risk = Risk::kLow;
  Confirmation confirmation = ConfirmNone{};
  Retry retry = Retry::kAtMostOnce;
  bool reversible = false;
  Execution execution = Immediate{};
  ResultKind result = ResultNone{};
  std::vector<std::string> tags;
};

// Variant names in the debug rendering: "Write", "Phrase { phrase: \"yes\" }",
// "Background { cancellable: true }", "Resource { resource_kind: \"kelp.content\" }".
std::string render(Permission p);
std::string render(Risk r);
std::string render(Retry r);
std::string render(const Confirmation& c);
std::string render(const Execution& e);
std::string render(const ResultKind& r);

struct Available {};
struct Unavailable {
  std::string code;
  std::string reason;
};
using Availability = std::variant<Available, Unavailable>;

inline bool is_available(const Availability& a) { return std::holds_alternative<Available>(a); }

}  // namespace kelp_actions
