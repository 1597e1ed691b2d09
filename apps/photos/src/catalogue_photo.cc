// A photograph of the library as a resource: its size, metadata summary, shared analysis and
// location, and what can be done with it.
#include <cmath>

#include "apps/photos/src/checks.h"
#include "apps/photos/src/internal/catalogue_tree.h"

namespace photos::internal {

namespace {

// Upper bound in bytes of one text part; a part can be shorter when the cut is moved back to a
// character boundary.
constexpr std::size_t kPartBytes = 480;
// Only this many parts become children, while the title still states the count of all parts.
constexpr std::size_t kListedParts = 12;

// Adds a plain "s" for any count other than 1, so 0 is also plural, as in "0 parts".
std::string plural(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// The separator is added only when the output is non-empty, so an empty first item drops the
// separator that would follow it; for example, {"", "a"} gives "a".
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// `text` cut into pieces of at most 480 bytes, never inside a character.
std::vector<std::string_view> parts_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = std::min(text.size(), kPartBytes);
    // Moves the cut back while the byte at the cut is a UTF-8 continuation byte (10xxxxxx), so
    // each part ends just before a lead byte. For example, 479 ASCII bytes followed by a two-byte
    // character put a continuation byte at 480, so the part is 479 bytes.
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      --end;
    }
    // If every byte back to the start is a continuation byte, the cut falls back to the bound so
    // that each pass removes something and the loop ends.
    if (end == 0) end = std::min(text.size(), kPartBytes);  // not UTF-8: cut at the bound
    out.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return out;
}

Resource text_resource(const std::string& id, const std::string& kind, std::string_view title,
                       std::string_view text) {
  // Computed before the title so the title can state the total number of parts; empty text gives
  // zero parts and no children.
  const auto parts = parts_of(text);
  // The character count comes from char_count, not the byte length, so it can be smaller than the
  // sum of the part sizes.
  auto r = Resource::make(id, kind,
                          std::string(title) + " · " + plural(char_count(text), "character") +
                              " · " + plural(parts.size(), "part"));
  for (std::size_t i = 0; i < parts.size() && i < kListedParts; ++i) {
    // Child ids are the parent id plus "/0", "/1" and so on, and children keep the text order.
    r.with_child(Resource::make(id + "/" + std::to_string(i), kind + ".part", std::string(parts[i])));
  }
  return r;
}

// Unlike text parts, every label becomes a child; there is no cap.
Resource label_list(const std::string& id, const std::string& kind, std::string_view word,
                    const std::vector<std::string>& labels) {
  auto r = Resource::make(id, kind, plural(labels.size(), word));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    r.with_child(Resource::make(id + "/" + std::to_string(i), kind + ".label", labels[i]));
  }
  return r;
}

Resource provenance_resource(const std::string& id, std::string_view title,
                             const AnalysisProvenance& p) {
  struct Field {
    const char* key;
    const char* name;
    // Holds references to the strings in `p`; the array is used only inside this function, while
    // `p` is still alive.
    const std::string& value;
  };
  const Field fields[] = {{"source", "Source", p.source},
                          {"engine", "Engine", p.engine},
                          {"model", "Model", p.model_id},
                          {"revision", "Model revision", p.model_revision},
                          {"language", "Language", p.language},
                          {"content", "Content", p.content},
                          {"scope", "Scope", p.scope}};
  // All seven fields are always listed; an empty value is shown as "Not recorded".
  auto r = Resource::make(id, "photos.analysis.provenance", std::string(title) + " provenance");
  for (const auto& f : fields) {
    r.with_child(Resource::make(id + "/" + f.key,
                                std::string("photos.analysis.provenance.") + f.key,
                                std::string(f.name) + ": " +
                                    (f.value.empty() ? std::string("Not recorded") : f.value)));
  }
  return r;
}

// Local image analysis is offered only with a verified model ready; otherwise it is listed as
// unavailable, saying why.
ActionSpec vision_job(const char* id, const char* label, std::string description,
                      const std::string& photo_id, const CatalogueView& view) {
  // The same operation is built in both cases; when the model is not ready, it is marked
  // unavailable and its description gives the reason instead of `description`.
  auto offer = operation(id, label, op::AnalyzeImage{photo_id});
  if (view.local_vision_ready) {
    offer.with_description(std::move(description));
  } else {
    offer.unavailable(kLocalVisionUnavailable, kLocalVisionReason);
    offer.with_description(std::string("Unavailable: ") + kLocalVisionReason);
  }
  return offer;
}

// The OCR and vision children each appear only when their component is present; the remove action
// is always offered.
Resource analysis_resource(const LibraryPhoto& photo, const ImageAnalysis& analysis,
                           const CatalogueView& view) {
  const auto id = photo.id + "#analysis";
  auto r = Resource::make(id, "photos.analysis", "Shared image intelligence");
  if (auto ocr = ocr_component(analysis)) {
    const auto ocr_id = id + "/ocr";
    auto o = Resource::make(ocr_id, "photos.analysis.ocr", "Recognized text");
    o.with_child(text_resource(ocr_id + "/text", "photos.analysis.ocr.text", "Recognized text",
                               ocr->text));
    o.with_child(provenance_resource(ocr_id + "/provenance", "OCR", ocr->provenance));
    // Text recognition always uses "eng" and is not gated on local_vision_ready; only the vision
    // refresh is.
    o.with_action(operation("refresh", "Recognize text again locally",
                            op::AnalyzeText{photo.id, "eng"})
                      .with_description("Replace only the shared OCR component after a bounded "
                                        "local recognition job"));
    r.with_child(std::move(o));
  }
  if (auto vision = vision_component(analysis)) {
    const auto vision_id = id + "/vision";
    auto v = Resource::make(vision_id, "photos.analysis.vision", "Visual analysis");
    v.with_child(text_resource(vision_id + "/description", "photos.analysis.description",
                               "Description", vision->description));
    v.with_child(label_list(vision_id + "/objects", "photos.analysis.objects", "object",
                            vision->objects));
    v.with_child(label_list(vision_id + "/pets", "photos.analysis.pets", "pet", vision->pets));
    // People come from the analysis as a whole, not from the vision component.
    v.with_child(label_list(vision_id + "/people", "photos.analysis.people", "person",
                            analysis.people));
    v.with_child(provenance_resource(vision_id + "/provenance", "Visual analysis",
                                     vision->provenance));
    v.with_action(vision_job("refresh", "Analyze image again locally",
                             "Replace only the shared description and recognized-object "
                             "components after a signed local analysis job",
                             photo.id, view));
    r.with_child(std::move(v));
  }
  // Passing std::nullopt clears the whole analysis, both OCR and vision, not just one component.
  r.with_action(ready("remove", "Remove all shared analysis",
                      act::SetImageAnalysis{photo.id, std::nullopt}, Undo::kReversible)
                    .destructive()
                    .with_description("Remove recognized text, description, object and pet "
                                      "labels, and their provenance without changing the "
                                      "photograph"));
  return r;
}

// A missing coordinate is not a number; it and any other non-finite one are refused here with
// the location check's message, since they could not be carried in the encoded action.
ActionSpec set_location(const std::string& photo_id) {
  std::vector<ActionParam> params{
      ActionParam::of("latitude", ParamKind::kNumber, "latitude from -90 to 90", true),
      ActionParam::of("longitude", ParamKind::kNumber, "longitude from -180 to 180", true),
      ActionParam::text("label", "optional shared place label", false),
      ActionParam::text("source", "user, exif, or device; defaults to user", false)};
  auto offer = building_or_refusing(
      "set-location", "Set shared location", std::move(params),
      [photo_id](const ActionArgs& args)
          -> std::expected<PhotosAction, kelp_actions::ActionFailure> {
        // A missing number becomes NaN, so the finiteness check below refuses it; only finiteness
        // is checked in this builder, not the ranges named in the parameter descriptions.
        const auto latitude = args.number("latitude").value_or(NAN);
        const auto longitude = args.number("longitude").value_or(NAN);
        if (!std::isfinite(latitude) || !std::isfinite(longitude)) {
          return std::unexpected(invalid_location());
        }
        // The source defaults to "user" and is not checked against the listed values here.
        auto source = optional_text(args, "source").value_or("user");
        return act::SetPhotoLocation{
            photo_id,
            PhotoLocation{latitude, longitude, optional_text(args, "label"),
                          {std::move(source), "shared"}}};
      },
      Undo::kReversible);
  offer.with_input_description("Explicit WGS-84 coordinates and optional place label")
      .with_description("Explicitly share a compact location. Photos never uploads it for "
                        "geocoding or map tiles.");
  return offer;
}

// All four fields are optional. People and tags come through text_list, and the description states
// that the action replaces all four.
ActionSpec set_metadata(const std::string& photo_id) {
  std::vector<ActionParam> params{ActionParam::text("folder", "shared folder label", false),
                                  ActionParam::text("people", "comma-separated people", false),
                                  ActionParam::text("tags", "comma-separated tags", false),
                                  ActionParam::text("captured_at", "capture date or time", false)};
  auto offer = building(
      "set-metadata", "Set photo metadata", std::move(params),
      [photo_id](const ActionArgs& args) -> PhotosAction {
        return act::SetMetadata{photo_id, optional_text(args, "folder"), text_list(args, "people"),
                                text_list(args, "tags"), optional_text(args, "captured_at")};
      },
      Undo::kReversible);
  offer.with_input_description("Folder, people, tags, and capture date")
      .with_description("Replace this photograph's shared folder, people, tags, and capture date");
  return offer;
}

}  // namespace

// Empty values are dropped, and the rest are joined with " · "; for example, folder "Trips" with
// tags a and b gives "Folder: Trips · Tags: a, b".
std::string photo_summary(const LibraryPhoto& photo) {
  std::vector<std::string> parts;
  const auto add = [&](const char* name, const std::string& value) {
    if (!value.empty()) parts.push_back(std::string(name) + ": " + value);
  };
  add("Folder", photo.folder.value_or(""));
  add("People", joined(photo.people, ", "));
  add("Tags", joined(photo.tags, ", "));
  add("Captured", photo.captured_at.value_or(""));
  // Any location, valid or not, adds a place, and an unlabelled one shows the fallback name.
  add("Place", photo.location ? place_name(*photo.location) : "");
  if (photo.analysis) {
    add("Description", photo.analysis->description);
    add("Objects", joined(photo.analysis->objects, ", "));
    add("Pets", joined(photo.analysis->pets, ", "));
  }
  return joined(parts, " · ");
}

// Children come in a fixed order: size, metadata summary if non-empty, analysis if present, then
// location if present.
Resource photo_resource(const LibraryPhoto& photo, const CatalogueView& view) {
  const auto& id = photo.id;
  auto r = Resource::make(id, "photos.photo", photo.image.name);
  r.with_child(Resource::make(id + "#size", "photos.size",
                              std::to_string(photo.image.width) + " x " +
                                  std::to_string(photo.image.height) + " pixels"));
  if (auto summary = photo_summary(photo); !summary.empty()) {
    r.with_child(Resource::make(id + "#metadata", "photos.metadata", std::move(summary)));
  }
  if (photo.analysis) r.with_child(analysis_resource(photo, *photo.analysis, view));
  // The location child is shown for any stored location, while view-place below needs one that
  // passes valid_location.
  if (photo.location) {
    r.with_child(Resource::make(id + "#location", "photos.location",
                                place_name(*photo.location) + " · explicitly shared from " +
                                    photo.location->provenance.source));
  }

  // The place key is built only for a valid location, so the map action opens the same cluster
  // that places_resource lists.
  const bool located = photo.location && valid_location(*photo.location);
  if (located) {
    r.with_action(operation("view-place", "View on map", op::ViewPlace{place_key(*photo.location)})
                      .with_description("Open the local Places view without sending this "
                                        "coordinate anywhere"));
  }
  r.with_action(ready("open", "Open photograph", act::SelectPhoto{id}));
  // The label follows the current state, and the action sets the opposite value.
  r.with_action(ready("favorite", photo.favorite ? "Remove favorite" : "Favorite",
                      act::SetFavorite{id, !photo.favorite}, Undo::kReversible));
  r.with_action(operation("share-reference", "Share photograph reference", op::ShareReference{id})
                    .with_description("Copy this library photograph's portable resource "
                                      "reference to the local clipboard"));
  r.with_action(set_metadata(id));
  r.with_action(set_location(id));
  // Clearing is offered whenever a location is stored, even one that fails valid_location.
  if (photo.location) {
    r.with_action(ready("clear-location", "Remove shared location", act::ClearPhotoLocation{id},
                        Undo::kReversible)
                      .destructive()
                      .with_description("Remove the explicit shared location from this "
                                        "photograph; no files or pixels are changed"));
  }
  // Always offered with "eng", whether or not a local vision model is ready.
  r.with_action(operation("recognize-text", "Recognize text locally", op::AnalyzeText{id, "eng"})
                    .with_description("Run local OCR and explicitly share only bounded text and "
                                      "provenance"));
  r.with_action(vision_job("analyze-image", "Analyze image locally",
                           "Use the signed local model to describe this image, extract generic "
                           "labels and recognize text; explicitly share only the bounded result",
                           id, view));
  // Builds the same action as the analysis resource's remove, but only when an analysis exists.
  if (photo.analysis) {
    r.with_action(ready("remove-analysis", "Remove shared analysis",
                        act::SetImageAnalysis{id, std::nullopt}, Undo::kReversible)
                      .destructive());
  }
  // Marked destructive, yet still declared reversible.
  r.with_action(ready("remove", "Remove from library", act::RemovePhoto{id}, Undo::kReversible)
                    .destructive());
  return r;
}

}  // namespace photos::internal
