#include "apps/chat/src/application.h"

namespace chat {

namespace {

bool claims(const crdt::Document& doc) {
  auto value = doc.get(crdt::kRoot, "seeded");
  if (!value || !value->has_value()) return false;
  const auto* scalar = std::get_if<crdt::ScalarValue>(&**value);
  return scalar != nullptr && *scalar == crdt::ScalarValue(true);
}

}  // namespace

kelp_actions::application::ApplicationModel application() {
  kelp_actions::application::ApplicationModel app;
  app.id = kApplicationId;
  app.ns = "chat";
  app.noun = "the conversation";
  app.tried_first = true;
  app.claims = claims;
  app.register_kinds = [](kelp_actions::registry::ActionRegistry&) {};
  app.catalogue = [](const crdt::Document&, const kelp_actions::application::CatalogueRequest&) {
    return std::vector<kelp_actions::resource::Resource>{};
  };
  return app;
}

}  // namespace chat
