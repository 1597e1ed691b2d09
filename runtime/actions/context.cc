/*
 * Reads and writes an action context as JSON. to_json writes each optional member only when it is
 * set, and always writes a facet list, even an empty one. change_message is that JSON dumped
 * compactly. from_json reads the known keys through text_at and texts, and returns kMalformed at
 * the first value of the wrong type. Nested text members that are absent read as empty strings, so
 * an empty label survives a round trip as an empty label.
 */
#include "runtime/actions/context.h"

namespace kelp_actions::context {

using nlohmann::json;
using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

// Callers must check that the key is present first: nlohmann's at() throws on a missing key
// instead of returning a failure.
Result<std::string> text_at(const json& object, const char* key, const char* where) {
  const auto& v = object.at(key);
  if (!v.is_string()) {
    return fail(ErrorCode::kMalformed, std::string("\"") + key + "\" of " + where + " must be text");
  }
  return v.get<std::string>();
}

// Reads the named text members of an object; absent members are empty.
Result<std::vector<std::string>> texts(const json& v, std::initializer_list<const char*> keys,
                                       const char* where) {
  // A nested member given as something other than an object fails here, e.g. "app":
  // "so.kelp.chat".
  if (!v.is_object()) return fail(ErrorCode::kMalformed, std::string("\"") + where + "\" must be an object");
  std::vector<std::string> out;
  for (const char* key : keys) {
    // A missing key yields "", so the result always has exactly one entry per requested key and
    // callers can index kv[0] or t[2] by position.
    if (!v.contains(key)) {
      out.emplace_back();
      continue;
    }
    KELP_ASSIGN_OR_RETURN(auto text, text_at(v, key, where));
    out.push_back(std::move(text));
  }
  return out;
}

// The values are pointed to, not held, so each string must stay alive until the call returns.
json object_of(std::initializer_list<std::pair<const char*, const std::string*>> members) {
  json out = json::object();
  for (const auto& [key, value] : members) out[key] = *value;
  return out;
}

Result<void> read_facets(const json& v, ActionContext& ctx) {
  if (!v.is_array()) return fail(ErrorCode::kMalformed, "\"facets\" must be a list");
  for (const auto& f : v) {
    KELP_ASSIGN_OR_RETURN(auto kv, texts(f, {"key", "value"}, "facets"));
    ctx.facets.push_back(ActionFacet{kv[0], kv[1]});
  }
  return {};
}

}  // namespace

ActionContext& ActionContext::with_facet(std::string key, std::string value) {
  facets.push_back(ActionFacet{std::move(key), std::move(value)});
  return *this;
}

json ActionContext::to_json() const {
  json out = json::object();
  out["action_label"] = action_label;
  // Unset optional members are left out rather than written as null; from_json reads both forms as
  // absent.
  if (app) out["app"] = object_of({{"id", &app->id}, {"label", &app->label}});
  if (resource) {
    out["resource"] = object_of({{"id", &resource->id}, {"kind", &resource->kind}, {"label", &resource->label}});
  }
  if (purpose) out["purpose"] = *purpose;
  if (group) out["group"] = object_of({{"id", &group->id}, {"kind", &group->kind}, {"label", &group->label}});
  out["facets"] = json::array();
  for (const auto& f : facets) out["facets"].push_back(object_of({{"key", &f.key}, {"value", &f.value}}));
  return out;
}

std::string ActionContext::change_message() const { return to_json().dump(); }

Result<ActionContext> ActionContext::from_json(const json& v) {
  if (!v.is_object()) return fail(ErrorCode::kMalformed, "an action context must be an object");
  ActionContext ctx;
  // Optional members may also be null, which reads as absent.
  const auto present = [&](const char* key) { return v.contains(key) && !v[key].is_null(); };
  // This uses contains rather than present, so a null action_label is refused as not being text
  // instead of being read as absent.
  if (v.contains("action_label")) {
    KELP_ASSIGN_OR_RETURN(ctx.action_label, text_at(v, "action_label", "the context"));
  }
  if (present("app")) {
    KELP_ASSIGN_OR_RETURN(auto t, texts(v["app"], {"id", "label"}, "app"));
    ctx.app = ActionApp{t[0], t[1]};
  }
  if (present("resource")) {
    KELP_ASSIGN_OR_RETURN(auto t, texts(v["resource"], {"id", "kind", "label"}, "resource"));
    ctx.resource = ActionResource{t[0], t[1], t[2]};
  }
  if (present("purpose")) {
    KELP_ASSIGN_OR_RETURN(ctx.purpose, text_at(v, "purpose", "the context"));
  }
  if (present("group")) {
    KELP_ASSIGN_OR_RETURN(auto t, texts(v["group"], {"id", "kind", "label"}, "group"));
    ctx.group = ActionGroup{t[0], t[1], t[2]};
  }
  // Like action_label, a null facets value is refused ("must be a list") rather than read as
  // absent.
  if (v.contains("facets")) KELP_TRY(read_facets(v["facets"], ctx));
  return ctx;
}

std::optional<std::string> nonempty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace kelp_actions::context
