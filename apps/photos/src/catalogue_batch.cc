// The library's "set-metadata-batch": chosen metadata of selected photographs, each dimension
// applied only when its flag says so.
#include <cmath>

#include "apps/photos/src/checks.h"
#include "apps/photos/src/internal/catalogue_tree.h"

namespace photos::internal {

namespace {

ActionParam flag(const char* name, const char* description) {
  return ActionParam::of(name, ParamKind::kBoolean, description, true);
}

ActionParam mode(const char* name) {
  return ActionParam::text(name, "set, add, remove, or clear", false)
      .with_choices({"set", "add", "remove", "clear"});
}

// If the flag is off or absent, the result is Keep. If the flag is on and text is present, the
// text is set. If the flag is on and no text is given, the value is cleared. So apply_folder true
// with no folder clears the folder.
TextUpdate text_update(const ActionArgs& args, const char* apply, const char* name) {
  if (!args.boolean(apply).value_or(false)) return update::Keep{};
  if (auto text = optional_text(args, name)) return update::SetText{std::move(*text)};
  return update::Clear{};
}

// "clear" clears, "add" and "remove" change the photograph's labels, and anything else sets
// them (an empty list clears).
LabelUpdate label_update(const ActionArgs& args, const char* apply, const char* list_name,
                         const char* mode_name) {
  if (!args.boolean(apply).value_or(false)) return update::Keep{};
  // A missing mode counts as "set". Any value other than clear, add or remove also falls through
  // to set.
  const auto how = args.text(mode_name).value_or("set");
  // The list is read for every mode, but it is ignored when the mode is "clear".
  auto labels = text_list(args, list_name);
  if (how == "clear") return update::Clear{};
  if (how == "add") return update::AddLabels{std::move(labels)};
  if (how == "remove") return update::RemoveLabels{std::move(labels)};
  // Example: apply_tags true, no tags_mode and no tags gives "set" with an empty list, which
  // becomes Clear rather than SetLabels.
  if (labels.empty()) return update::Clear{};
  return update::SetLabels{std::move(labels)};
}

// Both coordinates set the location, which is then shared by the user; without both it is
// cleared. Numbers that are not finite cannot be carried in the action and are refused here.
std::expected<LocationUpdate, kelp_actions::ActionFailure> location_update(const ActionArgs& args) {
  // If the flag is off, the location is left unchanged, and any coordinates that were given are
  // not examined.
  if (!args.boolean("apply_location").value_or(false)) return update::Keep{};
  const auto latitude = args.number("latitude");
  const auto longitude = args.number("longitude");
  // A single coordinate, for example latitude 10 with no longitude, clears the location rather
  // than refusing the action.
  if (!latitude || !longitude) return update::Clear{};
  if (!std::isfinite(*latitude) || !std::isfinite(*longitude)) {
    return std::unexpected(invalid_location());
  }
  // The location is tagged {"user", "shared"}, and the place label is optional.
  return update::SetLocation{
      PhotoLocation{*latitude, *longitude, optional_text(args, "place"), {"user", "shared"}}};
}

}  // namespace

ActionSpec set_metadata_batch() {
  std::vector<ActionParam> params{
      photo_ids_param("non-empty JSON array of stable photograph resource ids", true, 1,
                      kMaxBatchIds),
      flag("apply_folder", "replace folder values"),
      ActionParam::text("folder", "new folder; omit to clear", false),
      flag("apply_people", "apply people operation"),
      ActionParam::text("people", "comma-separated people labels", false),
      mode("people_mode"),
      flag("apply_tags", "apply tag operation"),
      ActionParam::text("tags", "comma-separated tag labels", false),
      mode("tags_mode"),
      flag("apply_captured_at", "replace capture date/time"),
      ActionParam::text("captured_at", "new capture date/time; omit to clear", false),
      flag("apply_location", "replace or clear shared location"),
      ActionParam::of("latitude", ParamKind::kNumber, "latitude from -90 to 90", false),
      ActionParam::of("longitude", ParamKind::kNumber, "longitude from -180 to 180", false),
      ActionParam::text("place", "optional shared place label", false),
  };
  auto offer = building_or_refusing(
      "set-metadata-batch", "Edit selected photo details", std::move(params),
      [](const ActionArgs& args) -> std::expected<PhotosAction, kelp_actions::ActionFailure> {
        // Location is worked out first because it is the only dimension that can fail. A refusal
        // stops the whole action before any other update is built.
        auto location = location_update(args);
        if (!location) return std::unexpected(location.error());
        // Folder, people, tags, capture time and location are each decided independently by their
        // own apply flag.
        return act::SetMetadataBatch{photo_ids(args),
                                     text_update(args, "apply_folder", "folder"),
                                     label_update(args, "apply_people", "people", "people_mode"),
                                     label_update(args, "apply_tags", "tags", "tags_mode"),
                                     text_update(args, "apply_captured_at", "captured_at"),
                                     std::move(*location)};
      },
      Undo::kReversible);
  offer.with_input_description("Photograph ids and explicit metadata dimensions to replace")
      .with_description(
          "Atomically change chosen metadata: labels can be set, added, removed, or cleared "
          "without replacing unrelated values");
  return offer;
}

}  // namespace photos::internal
