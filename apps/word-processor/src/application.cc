/*
 * Builds the word processor's application model from plain functions. A document is claimed when
 * the folio model opens on it. Its catalogue comes from an agent view placed at the request's
 * caret, bounded by the request's record. Its content is the blob of its single image.
 */
#include "apps/word-processor/src/application.h"

#include "apps/word-processor/src/catalogue.h"
#include "apps/word-processor/src/registration.h"
#include "runtime/folio/model.h"

namespace word_processor {

namespace {

using kelp_actions::application::CatalogueRequest;

bool has_schema(const crdt::Document& doc) { return folio::model::open(doc).has_value(); }

std::vector<kelp_actions::resource::Resource> agent_catalogue(const crdt::Document& doc,
                                                              const CatalogueRequest& request) {
  // An empty caret block means no caret, so the default view is used.
  auto view = request.caret_block.empty()
                  ? agent_view(doc)
                  : agent_view(doc, request.caret_block, request.caret_offset);
  view.record = request.record;
  return catalogue(doc, view);
}

// The blob of the document's only image; none when it has no image or several.
std::optional<std::string> sole_image(const crdt::Document& doc) {
  auto h = folio::model::open(doc);
  if (!h) return std::nullopt;
  auto body = folio::model::materialize(doc, *h);
  if (!body) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& b : *body) {
    if (b.kind != "image") continue;
    auto blob = b.attrs.find("blob");
    // A second image, or a blob that is missing or not a string, gives none; two images yield none
    // even if the first was fine.
    if (found || blob == b.attrs.end() || !std::holds_alternative<std::string>(blob->second)) {
      return std::nullopt;
    }
    found = std::get<std::string>(blob->second);
  }
  return found;
}

}  // namespace

kelp_actions::application::ApplicationModel application() {
  // Positional aggregate: the order must match `ApplicationModel`'s fields.
  return {kApplicationId,  "word-processor", "the word processor",
          false,           has_schema,       register_kinds,
          agent_catalogue, sole_image,       {"document", "word processor"}};
}

}  // namespace word_processor
