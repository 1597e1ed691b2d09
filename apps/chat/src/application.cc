/*
 * Builds the chat's application model from fixed values and this app's parts: claims come from
 * doc::claims, kinds from register_kinds, and the catalogue forwards the request's agent name and
 * record to agent_catalogue.
 */
#include "apps/chat/src/application.h"

#include "apps/chat/src/catalogue.h"
#include "apps/chat/src/doc_values.h"
#include "apps/chat/src/registration.h"

namespace chat {

kelp_actions::application::ApplicationModel application() {
  kelp_actions::application::ApplicationModel app;
  app.id = kApplicationId;
  app.ns = "chat";
  app.noun = "the conversation";
  app.tried_first = true;
  app.called = {"chat", "channel", "conversation", "message", "#"};
  app.claims = doc::claims;
  app.register_kinds = register_kinds;
  app.catalogue = [](const crdt::Document& doc,
                     const kelp_actions::application::CatalogueRequest& request) {
    return agent_catalogue(doc, request.agent_name, request.record);
  };
  return app;
}

}  // namespace chat
