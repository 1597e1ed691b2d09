#include "apps/word-processor/src/debug_text.h"

#include "apps/word-processor/src/codec.h"
#include "runtime/actions/debug.h"

namespace word_processor {

namespace debug = kelp_actions::debug;
using nlohmann::json;

namespace {

std::string render(const json& value, bool unit_variant);

// A one-member object is a variant: with an object of fields it is a record, with one value a
// tuple of it.
std::string render_object(const json& value) {
  if (value.size() != 1) return value.dump();
  const auto& [name, inner] = *value.items().begin();
  if (!inner.is_object()) return debug::tuple(name, {render(inner, false)});
  debug::Record record(name);
  for (const auto& [field, v] : inner.items()) {
    // Regions and whole-table edits are unit variants, written as their names.
    record.field(field, render(v, field == "region" || field == "edit"));
  }
  return record.str();
}

std::string render(const json& value, bool unit_variant) {
  switch (value.type()) {
    case json::value_t::null: return debug::none();
    case json::value_t::boolean: return debug::boolean(value.get<bool>());
    case json::value_t::string:
      return unit_variant ? value.get<std::string>() : debug::quote(value.get<std::string>());
    case json::value_t::array: {
      std::vector<std::string> items;
      for (const auto& item : value) items.push_back(render(item, false));
      return debug::list(items);
    }
    case json::value_t::object: return render_object(value);
    case json::value_t::number_float: return debug::number(value.get<double>());
    default: return value.dump();
  }
}

}  // namespace

std::string debug_text(const WordProcessorAction& action) { return render(to_json(action), true); }

}  // namespace word_processor
