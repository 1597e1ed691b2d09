/*
 * Builds catalogue trees of resources and their actions, and derives JSON schemas from action
 * parameters. ActionSpec builders fill in ids, contract, availability and handler, and Resource
 * builders attach children, actions and facts. derive_input turns a parameter list into an object
 * schema for the action's input.
 */
#include "runtime/actions/resource.h"

namespace kelp_actions::resource {

using nlohmann::json;

ActionSpec ActionSpec::ready(std::string id, std::string label, action::EncodedAction encoded) {
  ActionSpec action;
  action.id = std::move(id);
  action.label = std::move(label);
  // The encoded action is captured once; every call ignores its arguments and returns a copy of
  // it.
  action.handler = [encoded = std::move(encoded)](const params::ActionArgs&)
      -> std::expected<action::EncodedAction, ActionFailure> { return encoded; };
  return action;
}

ActionSpec ActionSpec::with_handler(std::string id, std::string label,
                                    std::vector<params::ActionParam> params, Handler handler) {
  ActionSpec action;
  action.id = std::move(id);
  action.label = std::move(label);
  action.params = std::move(params);
  action.handler = std::move(handler);
  return action;
}

ActionSpec& ActionSpec::destructive() & {
  is_destructive = true;
  // The flag and the contract risk are set together so that they agree.
  contract.risk = Risk::kDestructive;
  return *this;
}

ActionSpec& ActionSpec::execution(Execution e) & {
  contract.execution = std::move(e);
  return *this;
}

ActionSpec& ActionSpec::returns(ResultKind r) & {
  contract.result = std::move(r);
  return *this;
}

ActionSpec& ActionSpec::with_contract(Contract c) & {
  contract = std::move(c);
  // Reapplies the destructive risk so that calling destructive() before with_contract(c) still
  // leaves the risk kDestructive.
  if (is_destructive) contract.risk = Risk::kDestructive;
  return *this;
}

ActionSpec& ActionSpec::with_input_description(std::string text) & {
  input_description = std::move(text);
  return *this;
}

ActionSpec& ActionSpec::with_description(std::string text) & {
  description = std::move(text);
  return *this;
}

ActionSpec& ActionSpec::unavailable(std::string code, std::string reason) & {
  availability = Unavailable{std::move(code), std::move(reason)};
  return *this;
}

ActionSpec& ActionSpec::takes_content(ContentInput input) & {
  content_input = std::move(input);
  return *this;
}

Resource Resource::make(std::string id, std::string kind, std::string label) {
  Resource r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.label = std::move(label);
  return r;
}

Resource& Resource::with_child(Resource child) {
  children.push_back(std::move(child));
  return *this;
}

Resource& Resource::with_action(ActionSpec action) {
  actions.push_back(std::move(action));
  return *this;
}

Resource& Resource::with_fact(std::string fact) {
  facts.push_back(std::move(fact));
  return *this;
}

namespace {

json type_of(params::ParamKind kind) {
  switch (kind) {
    case params::ParamKind::kInteger: return "integer";
    case params::ParamKind::kNumber: return "number";
    case params::ParamKind::kBoolean: return "boolean";
    case params::ParamKind::kObject: return "object";
    case params::ParamKind::kArray: return "array";
    // Text, resource, datetime and secret kinds all map to "string".
    default: return "string";
  }
}

}  // namespace

json derive_input(const std::vector<params::ActionParam>& params) {
  json properties = json::object();
  json required = json::array();
  for (const auto& p : params) {
    // A parameter's own schema is merged in only when it is an object; a boolean schema is
    // dropped. Its "type", "enum" and "format" are then overwritten, so a text parameter with
    // choices sans and serif becomes {"type":"string","enum":["sans","serif"]}.
    json property = p.schema && p.schema->is_object() ? *p.schema : json::object();
    property["type"] = type_of(p.kind);
    if (!p.description.empty()) property["description"] = p.description;
    if (!p.choices.empty()) property["enum"] = p.choices;
    if (p.kind == params::ParamKind::kDatetime) property["format"] = "date-time";
    // A second parameter with the same name replaces the first's property, and "required" would
    // then list that name twice.
    properties[p.name] = std::move(property);
    if (p.required) required.push_back(p.name);
  }
  return json{{"type", "object"},
              {"properties", std::move(properties)},
              {"required", std::move(required)},
              {"additionalProperties", false}};
}

action::EncodedAction enforce_operation_type(action::EncodedAction encoded,
                                             std::string_view operation_kind) {
  // Only the kind is replaced; the rest of the encoded action passes through unchanged.
  encoded.kind = std::string(operation_kind);
  return encoded;
}

}  // namespace kelp_actions::resource
