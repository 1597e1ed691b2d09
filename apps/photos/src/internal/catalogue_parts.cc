/*
 * Builds the catalogue's action offers and their contracts, and reads their arguments. Each
 * operation kind maps to a contract that says whether it only reads, runs as a background job or
 * runs at once, how it may be retried, and which tags describe it. Offers either carry an encoded
 * action or operation ready to send, or a handler that builds one from the caller's arguments and
 * may refuse; an operation built later takes its contract from a shape given up front. Argument
 * readers trim text, split comma lists, drop non-text ids and check any path against the announced
 * record.
 */
#include "apps/photos/src/internal/catalogue_parts.h"

#include "apps/photos/src/checks.h"
#include "apps/photos/src/codec.h"
#include "apps/photos/src/localisation.h"
#include "runtime/actions/file_paths.h"
#include "runtime/base/unicode.h"

namespace photos::internal {

namespace {

using kelp_actions::Contract;
using kelp_actions::Permission;
using kelp_actions::Retry;
using kelp_actions::Risk;

template <typename... Ts>
bool is_one_of(const PhotosOperation& op) {
  // A fold over the listed variant alternatives: true when `op` currently holds any of them.
  return (std::holds_alternative<Ts>(op) || ...);
}

Contract view_contract(std::vector<std::string> tags) {
  Contract c;
  // Views only read, carry no risk and may be repeated freely.
  c.permission = Permission::kRead;
  c.risk = Risk::kNone;
  c.retry = Retry::kIdempotent;
  c.tags = std::move(tags);
  return c;
}

Contract immediate(Retry retry, std::vector<std::string> tags) {
  Contract c;
  // Everything but retry and tags keeps the contract's default values.
  c.retry = retry;
  c.tags = std::move(tags);
  return c;
}

Contract job(std::vector<std::string> tags) {
  Contract c;
  // Background execution whose result is a job rather than an immediate value.
  c.execution = kelp_actions::Background{true};
  c.result = kelp_actions::ResultJob{};
  c.tags = std::move(tags);
  return c;
}

Contract with_undo(Contract c, Undo undo) {
  // Only the kReversible choice sets the flag; every other choice leaves it false.
  c.reversible = undo == Undo::kReversible;
  return c;
}

}  // namespace

Contract operation_contract(const PhotosOperation& op) {
  // Tests run in order and each kind appears in one list only, so the first match gives the
  // contract; anything unlisted reaches the closing job contract.
  if (is_one_of<op::View, op::ViewLibrary, op::ViewTimeline, op::ViewPeople, op::ViewFavorites,
                op::ViewAlbums, op::ViewPlaces, op::ViewPlace, op::ViewAlbum, op::ViewFolder,
                op::ViewPerson, op::ViewTag, op::ViewObject, op::ViewPet>(op)) {
    return view_contract({"device-local", "presentation"});
  }
  if (is_one_of<op::ViewLibraryAnalysis>(op)) {
    return view_contract({"device-local", "presentation", "local-analysis"});
  }
  if (is_one_of<op::AnalyzeLibrary, op::ResumeLibraryAnalysis, op::RetryLibraryAnalysisFailures,
                op::AnalyzeText, op::AnalyzeImage>(op)) {
    return job({"device-local", "privacy-sensitive", "local-analysis", "explicit-share"});
  }
  if (is_one_of<op::AnalyzePeopleLibrary>(op)) {
    return job({"device-local", "privacy-sensitive", "local-analysis", "biometric",
                "explicit-consent", "not-shared"});
  }
  if (is_one_of<op::PauseLibraryAnalysis>(op)) {
    return immediate(Retry::kIdempotent, {"device-local", "local-analysis", "job-control"});
  }
  if (is_one_of<op::ManagePeopleRecognition>(op)) {
    return immediate(Retry::kIdempotent,
                     {"device-local", "privacy-sensitive", "signed-model", "settings-route"});
  }
  if (is_one_of<op::EnablePeopleRecognition>(op)) {
    return immediate(Retry::kIdempotent, {"device-local", "privacy-sensitive", "explicit-consent"});
  }
  if (is_one_of<op::Copy, op::ShareReference>(op)) {
    return immediate(Retry::kIdempotent, {"device-local", "clipboard"});
  }
  if (is_one_of<op::ExportEditedContent>(op)) {
    auto c = immediate(Retry::kIdempotent, {"device-local", "filesystem", "portal",
                                            "sensitive-path"});
    // The export answers with a content resource instead of the default result.
    c.result = kelp_actions::ResultResource{"kelp.content"};
    return c;
  }
  if (is_one_of<op::ImportDirectory, op::ReindexDirectory>(op)) {
    return job({"device-local", "filesystem", "portal", "sensitive-path", "bounded-index"});
  }
  // Open, Save and camera imports: file work in the background, never repeated on its own.
  return job({"device-local", "filesystem", "portal", "sensitive-path"});
}

ActionSpec ready(std::string id, std::string label, const PhotosAction& action, Undo undo) {
  // Actions carry only their reversibility in the contract, unlike operations, which get the full
  // operation contract.
  auto offer = ActionSpec::ready(std::move(id), std::move(label), encode(action));
  offer.with_contract(with_undo(Contract{}, undo));
  return offer;
}

ActionSpec building(std::string id, std::string label, std::vector<ActionParam> params,
                    std::function<PhotosAction(const ActionArgs&)> build, Undo undo) {
  auto offer = ActionSpec::with_handler(
      std::move(id), std::move(label), std::move(params),
      [build = std::move(build)](const ActionArgs& args) -> Encoded {
        // The builder here cannot fail; whatever it returns is encoded as is.
        return encode(build(args));
      });
  offer.with_contract(with_undo(Contract{}, undo));
  return offer;
}

ActionSpec building_or_refusing(
    std::string id, std::string label, std::vector<ActionParam> params,
    std::function<std::expected<PhotosAction, kelp_actions::ActionFailure>(const ActionArgs&)>
        build,
    Undo undo) {
  auto offer = ActionSpec::with_handler(
      std::move(id), std::move(label), std::move(params),
      [build = std::move(build)](const ActionArgs& args) -> Encoded {
        auto action = build(args);
        // A refusal from the builder passes through unchanged as the handler's failure.
        if (!action) return std::unexpected(action.error());
        return encode(*action);
      });
  offer.with_contract(with_undo(Contract{}, undo));
  return offer;
}

ActionSpec file_action(std::string id, std::string label, FileWork work,
                       const CatalogueView& view) {
  const PhotosOperation shape =
      work == FileWork::kOpen ? PhotosOperation{op::Open{}} : PhotosOperation{op::Save{}};
  auto offer = building_operation(
      std::move(id), std::move(label), {path_param()},
      [work, record = view.record](
          const ActionArgs& args) -> std::expected<PhotosOperation, kelp_actions::ActionFailure> {
        // An omitted or blank path succeeds as nothing, so the built operation carries no path and
        // the picker or suggested save path applies; a given path must pass the record check
        // first.
        auto path = checked_path(args, record);
        if (!path) return std::unexpected(path.error());
        if (work == FileWork::kOpen) return op::Open{std::move(*path)};
        return op::Save{std::move(*path)};
      },
      shape);
  offer.with_input_description("path (omit to use the system file picker or suggested save path)");
  return offer;
}

ActionSpec operation(std::string id, std::string label, const PhotosOperation& op) {
  auto offer = ActionSpec::ready(std::move(id), std::move(label), encode(op));
  // The contract comes from the operation itself, since it is known when the offer is made.
  offer.with_contract(operation_contract(op));
  return offer;
}

ActionSpec building_operation(
    std::string id, std::string label, std::vector<ActionParam> params,
    std::function<std::expected<PhotosOperation, kelp_actions::ActionFailure>(const ActionArgs&)>
        build,
    const PhotosOperation& shape) {
  auto offer = ActionSpec::with_handler(
      std::move(id), std::move(label), std::move(params),
      [build = std::move(build)](const ActionArgs& args) -> Encoded {
        auto op = build(args);
        if (!op) return std::unexpected(op.error());
        return encode(*op);
      });
  // The built operation exists only once arguments arrive, so the contract is taken from `shape`,
  // which must be of the same kind the builder returns.
  offer.with_contract(operation_contract(shape));
  return offer;
}

Resource count_child(const std::string& parent_id, std::string label) {
  // For parent "p" the count resource's id is "p#count".
  return Resource::make(parent_id + "#count", "photos.count", std::move(label));
}

// For 3 this gives "3 photographs".
std::string photographs(std::size_t n) { return std::to_string(n) + " photographs"; }

ActionParam photo_ids_param(std::string description, bool required, std::size_t min_items,
                            std::size_t max_items) {
  auto param = ActionParam::of("photo_ids", ParamKind::kArray, std::move(description), required);
  // The schema bounds the list's length, forbids repeats and requires each id to be text of 1 to
  // 4096 bytes.
  param.with_schema({{"type", "array"},
                     {"minItems", min_items},
                     {"maxItems", max_items},
                     {"uniqueItems", true},
                     {"items", {{"type", "string"}, {"minLength", 1}, {"maxLength", 4096}}}});
  return param;
}

ActionParam region_param() {
  // Four numbers from 0 to 1, separated by commas, white space allowed around them.
  static const std::string number = "(0(\\.[0-9]+)?|1(\\.0+)?)";
  static const std::string part = "[[:space:]]*" + number + "[[:space:]]*";
  auto param = ActionParam::text(
      "region", "normalized x,y,width,height values between 0 and 1", true);
  param.with_schema(
      {{"type", "string"}, {"pattern", "^" + part + "," + part + "," + part + "," + part + "$"}});
  return param;
}

ActionParam path_param(std::string description, bool required) {
  return ActionParam::text("path", std::move(description), required);
}

// Splits on commas, trims each piece and drops empty ones: "a, ,b," gives ["a", "b"]; a missing
// argument gives an empty list.
std::vector<std::string> text_list(const ActionArgs& args, std::string_view name) {
  std::vector<std::string> out;
  const auto text = args.text(name);
  if (!text) return out;
  std::string_view rest = *text;
  while (true) {
    const auto comma = rest.find(',');
    const auto piece = kelp::unicode::trim(rest.substr(0, comma));
    // Empty pieces come from blank items, doubled commas and a trailing comma, and are skipped.
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<std::string> optional_text(const ActionArgs& args, std::string_view name) {
  auto text = trimmed_text(args, name);
  // A missing argument and a blank or all-space one both count as absent.
  if (text.empty()) return std::nullopt;
  return text;
}

std::string trimmed_text(const ActionArgs& args, std::string_view name) {
  const auto text = args.text(name);
  return text ? std::string(kelp::unicode::trim(*text)) : std::string();
}

std::vector<std::string> photo_ids(const ActionArgs& args) {
  std::vector<std::string> out;
  const auto ids = args.array("photo_ids");
  if (!ids) return out;
  for (const auto& id : *ids) {
    // Elements that are not strings are skipped without a refusal; a missing array gives an empty
    // list.
    if (id.is_string()) out.push_back(id.get<std::string>());
  }
  return out;
}

std::expected<std::optional<std::string>, kelp_actions::ActionFailure> checked_path(
    const ActionArgs& args, const std::optional<std::string>& record) {
  auto path = optional_text(args, "path");
  // No path means nothing to check, which counts as success.
  if (!path) return std::nullopt;
  if (auto allowed = path_allowed(*path, record); !allowed) {
    return std::unexpected(allowed.error());
  }
  return path;
}

std::expected<void, kelp_actions::ActionFailure> path_allowed(
    std::string_view path, const std::optional<std::string>& record) {
  if (auto refusal = kelp_actions::file_path_refusal(path, record)) {
    // The rule's refusal text becomes an invalid-arguments failure.
    return std::unexpected(
        kelp_actions::ActionFailure{kelp_actions::kInvalidArguments, std::string(*refusal)});
  }
  return {};
}

kelp_actions::ActionFailure invalid_location() {
  return {kelp_actions::kInvalidArguments, kInvalidLocation};
}

std::string localised(std::string_view message_id) {
  // A message id without a translation is shown as the id itself.
  return localisation().lookup(message_id).value_or(std::string(message_id));
}

}  // namespace photos::internal
