// Catalogues: a tree of resources, each with the actions that can be performed on it.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/actions/action.h"
#include "runtime/actions/contract.h"
#include "runtime/actions/params.h"

namespace kelp_actions::resource {

// Turns bound arguments into the action or operation to perform.
using Handler =
    std::function<std::expected<action::EncodedAction, ActionFailure>(const params::ActionArgs&)>;

// Content an action takes besides its parameters: the content the preceding step produced
// (`bound`), or content given as words. At invocation it arrives as the argument "value" and
// reaches the handler through `ActionArgs::content`.
struct ContentInput {
  std::string name;
  std::string description;
  bool bound = true;
};

struct ActionSpec {
  std::string id;
  std::string label;
  std::optional<std::string> input_description;
  std::optional<std::string> description;
  std::vector<params::ActionParam> params;
  Contract contract;
  bool is_destructive = false;
  Availability availability = Available{};
  std::optional<ContentInput> content_input;
  Handler handler;

  // An action that carries its encoded action ready-made (it takes no arguments).
  static ActionSpec ready(std::string id, std::string label, action::EncodedAction encoded);
  // An action whose handler builds the encoded action from its bound arguments.
  static ActionSpec with_handler(std::string id, std::string label,
                                 std::vector<params::ActionParam> params, Handler handler);

  // Marks the action destructive (its contract's risk becomes Destructive).
  ActionSpec& destructive() &;
  ActionSpec& execution(Execution e) &;
  ActionSpec& returns(ResultKind r) &;
  ActionSpec& with_contract(Contract c) &;
  ActionSpec& with_input_description(std::string text) &;
  ActionSpec& with_description(std::string text) &;
  ActionSpec& unavailable(std::string code, std::string reason) &;
  ActionSpec& takes_content(ContentInput input) &;
  // The same on a temporary, which then moves on (into `Resource::with_action`) uncopied.
  ActionSpec&& destructive() && { return std::move(destructive()); }
  ActionSpec&& execution(Execution e) && { return std::move(execution(std::move(e))); }
  ActionSpec&& returns(ResultKind r) && { return std::move(returns(std::move(r))); }
  ActionSpec&& with_contract(Contract c) && { return std::move(with_contract(std::move(c))); }
  ActionSpec&& with_input_description(std::string text) && {
    return std::move(with_input_description(std::move(text)));
  }
  ActionSpec&& with_description(std::string text) && {
    return std::move(with_description(std::move(text)));
  }
  ActionSpec&& unavailable(std::string code, std::string reason) && {
    return std::move(unavailable(std::move(code), std::move(reason)));
  }
  ActionSpec&& takes_content(ContentInput input) && {
    return std::move(takes_content(std::move(input)));
  }
};

struct Resource {
  std::string id;
  std::string kind;
  std::string label;
  std::vector<std::string> facts;  // what the application states about the resource
  std::vector<Resource> children;
  std::vector<ActionSpec> actions;

  static Resource make(std::string id, std::string kind, std::string label);
  Resource& with_child(Resource child);
  Resource& with_action(ActionSpec action);
  Resource& with_fact(std::string fact);
};

// The JSON schema of an action's input, from its parameters: an object with one property per
// parameter (its kind's type, its choices as an enum, its own schema merged in), the required
// ones listed, no others allowed.
nlohmann::json derive_input(const std::vector<params::ActionParam>& params);

// Stamps an encoder's result with the operation's type (for example "photos.operation").
action::EncodedAction enforce_operation_type(action::EncodedAction encoded,
                                             std::string_view operation_kind);

}  // namespace kelp_actions::resource
