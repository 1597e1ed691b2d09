/*
 * Describes the photo editor to the action runtime: its id, namespace, the words it answers to,
 * how a document is recognised as its own, how its kinds register, and how its catalogue is built.
 * claims and the catalogue lambda both take the document as the runtime passes it, and the
 * catalogue always reports local analysis as unavailable.
 */
#include "apps/photos/src/application.h"

#include "apps/photos/src/catalogue.h"
#include "apps/photos/src/registration.h"

namespace photos {

namespace {

bool claims(const crdt::Document& doc) {
  auto edits = doc.get(crdt::kRoot, "photos_edits");
  // get returns an optional around an optional value, so both layers are checked before the stored
  // value is looked at.
  if (edits && edits->has_value()) {
    const auto* ref = std::get_if<crdt::ObjectRef>(&**edits);
    if (ref != nullptr && ref->type == crdt::ObjType::kMap) return true;
  }
  auto legacy = doc.get(crdt::kRoot, "edits");
  // The root "edits" key counts only when it holds a scalar; an object there does not claim the
  // document.
  return legacy && legacy->has_value() && std::holds_alternative<crdt::ScalarValue>(**legacy);
}

}  // namespace

kelp_actions::application::ApplicationModel application() {
  kelp_actions::application::ApplicationModel app;
  app.id = kApplicationId;
  app.ns = "photos";
  app.noun = "the photo editor";
  app.tried_first = true;
  app.called = {"photo", "picture", "image", "album"};
  app.claims = claims;
  app.register_kinds = register_kinds;
  app.catalogue = [](const crdt::Document& doc,
                     const kelp_actions::application::CatalogueRequest& request) {
    // No verified local image-analysis model is known to this process, so analysis is
    // offered as unavailable.
    return catalogue(doc, CatalogueView{false, request.record});
  };
  return app;
}

}  // namespace photos
