// Pieces shared by the files of the photo catalogue: action builders with the contracts of their
// class, the shared parameters, argument readers, count children and localised texts.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/src/actions.h"
#include "apps/photos/src/catalogue.h"
#include "runtime/actions/resource.h"

namespace photos::internal {

using kelp_actions::params::ActionArgs;
using kelp_actions::params::ActionParam;
using kelp_actions::params::ParamKind;
using kelp_actions::resource::ActionSpec;
using kelp_actions::resource::Resource;
using Encoded = std::expected<kelp_actions::action::EncodedAction, kelp_actions::ActionFailure>;

// Reversible actions say so in their contract.
enum class Undo { kNo, kReversible };

// An action carrying a ready photo action: write, low risk, at most once.
ActionSpec ready(std::string id, std::string label, const PhotosAction& action,
                 Undo undo = Undo::kNo);
// An action whose handler builds a photo action from its bound arguments.
ActionSpec building(std::string id, std::string label, std::vector<ActionParam> params,
                    std::function<PhotosAction(const ActionArgs&)> build, Undo undo);
// As `building`, for handlers that refuse some arguments.
ActionSpec building_or_refusing(
    std::string id, std::string label, std::vector<ActionParam> params,
    std::function<std::expected<PhotosAction, kelp_actions::ActionFailure>(const ActionArgs&)>
        build,
    Undo undo);
// An action carrying a ready operation, with the contract of the operation's class.
ActionSpec operation(std::string id, std::string label, const PhotosOperation& op);
// An action whose handler builds an operation; the handler may refuse.
ActionSpec building_operation(
    std::string id, std::string label, std::vector<ActionParam> params,
    std::function<std::expected<PhotosOperation, kelp_actions::ActionFailure>(const ActionArgs&)>
        build,
    const PhotosOperation& shape);
// "open" or "import" (the file operation `Open`) and "save" (`Save`), taking an optional `path`
// that must pass the path rule for the view's record.
enum class FileWork { kOpen, kSave };
ActionSpec file_action(std::string id, std::string label, FileWork work, const CatalogueView& view);
// The contract of an operation's class: views, analysis jobs, job control, recognition
// settings, clipboard, content export, file and folder work.
kelp_actions::Contract operation_contract(const PhotosOperation& op);

// The child "{parent}#count" labelled `label`.
Resource count_child(const std::string& parent_id, std::string label);
// "{n} photographs".
std::string photographs(std::size_t n);

// `photo_ids`: an array of 1 (or 0) to `max_items` distinct photograph ids.
ActionParam photo_ids_param(std::string description, bool required, std::size_t min_items,
                            std::size_t max_items);
ActionParam region_param();
ActionParam path_param(std::string description = "Direct filesystem path", bool required = false);

// A comma-separated argument: split at commas, pieces trimmed, empty ones dropped; a missing
// argument gives an empty list.
std::vector<std::string> text_list(const ActionArgs& args, std::string_view name);
// The trimmed text; nothing when missing or empty.
std::optional<std::string> optional_text(const ActionArgs& args, std::string_view name);
// The trimmed text; empty when missing.
std::string trimmed_text(const ActionArgs& args, std::string_view name);
// The texts of the `photo_ids` array (its binding checked them); empty when missing.
std::vector<std::string> photo_ids(const ActionArgs& args);

// A file operation's path argument: nothing when missing or empty, refused when it breaks the
// path rule for `record`.
std::expected<std::optional<std::string>, kelp_actions::ActionFailure> checked_path(
    const ActionArgs& args, const std::optional<std::string>& record);
// Refuses `path` when it breaks the path rule for `record`.
std::expected<void, kelp_actions::ActionFailure> path_allowed(
    std::string_view path, const std::optional<std::string>& record);
// The refusal of a location whose coordinates are missing or not finite.
kelp_actions::ActionFailure invalid_location();

// The "en-US" text of a message of the application's localisation resource.
std::string localised(std::string_view message_id);

}  // namespace photos::internal
