// What each record, variant and enum of the photo library's action vocabulary holds: its name
// and its fields in declaration order, and how each variant is written. The JSON reader and
// writer (runtime/actions/json_codec.h) walk these descriptions, so the two always agree on
// names and order. The library records are written with the field names of their stored form.
#pragma once

#include "apps/photos/src/actions.h"
#include "apps/photos/src/records.h"
#include "runtime/actions/describe.h"

namespace kelp_actions::describe {

// Each quoted name is the JSON key read and written for the member beside it, so changing a string
// renames the key on both sides at once and stops the reader matching text written under the old
// key.
KELP_DESCRIBE(photos::OpenImage, "OpenImage", field("path", &Self::path),
              field("name", &Self::name), field("width", &Self::width),
              field("height", &Self::height), field("content", &Self::content));
// The `source` written here is what `MergeImageAnalysis` planning tests: only "local-ocr",
// "local-vision" and "local-description" pass there.
KELP_DESCRIBE(photos::AnalysisProvenance, "AnalysisProvenance", field("source", &Self::source),
              field("engine", &Self::engine), field("model_id", &Self::model_id),
              field("model_revision", &Self::model_revision), field("language", &Self::language),
              field("content", &Self::content), field("scope", &Self::scope));
// Besides the general `provenance`, separate `ocr_provenance` and `vision_provenance` are written,
// one for each kind of analysis result.
KELP_DESCRIBE(photos::ImageAnalysis, "ImageAnalysis", field("ocr_text", &Self::ocr_text),
              field("description", &Self::description), field("objects", &Self::objects),
              field("pets", &Self::pets), field("people", &Self::people),
              field("provenance", &Self::provenance),
              field("ocr_provenance", &Self::ocr_provenance),
              field("vision_provenance", &Self::vision_provenance));
// A `source` of "exif" marks a location read from the file, which `RefreshImportedMetadata` may
// overwrite; a location with any other source stays when metadata is refreshed.
KELP_DESCRIBE(photos::LocationProvenance, "LocationProvenance", field("source", &Self::source),
              field("scope", &Self::scope));
KELP_DESCRIBE(photos::PhotoLocation, "PhotoLocation", field("latitude", &Self::latitude),
              field("longitude", &Self::longitude), field("label", &Self::label),
              field("provenance", &Self::provenance));
// `image.content` and `id` are tied together at import: the id must be `kPhotoIdPrefix` followed
// by the content digest, so both keys travel together in stored records.
KELP_DESCRIBE(photos::LibraryPhoto, "LibraryPhoto", field("id", &Self::id),
              field("image", &Self::image), field("favorite", &Self::favorite),
              field("folder", &Self::folder), field("people", &Self::people),
              field("tags", &Self::tags), field("captured_at", &Self::captured_at),
              field("location", &Self::location), field("analysis", &Self::analysis));
// A crop rectangle given by `x`, `y`, `w` and `h`, written under these one-letter keys.
KELP_DESCRIBE(photos::Rect01, "Rect01", field("x", &Self::x), field("y", &Self::y),
              field("w", &Self::w), field("h", &Self::h));
// `SetEdits` below lists the same two fields in the same order, and its plan builds an `Edits`
// from them unchanged, so the two descriptions are kept alike.
KELP_DESCRIBE(photos::Edits, "Edits", field("crop", &Self::crop),
              field("rotate_quarters", &Self::rotate_quarters));

// Field and label updates: externally tagged, Keep and Clear as bare names.
KELP_DESCRIBE_UNIT(photos::update::Keep, "Keep");
// `Clear` empties a label list, or resets an optional field to nothing; `Keep` leaves either
// untouched.
KELP_DESCRIBE_UNIT(photos::update::Clear, "Clear");
// `SetText`, `SetLocation` and `SetLabels` are all written under the one tag "Set"; which payload
// is read follows from the variant that holds it.
KELP_DESCRIBE_NEWTYPE(photos::update::SetText, "Set", value);
KELP_DESCRIBE_NEWTYPE(photos::update::SetLocation, "Set", value);
KELP_DESCRIBE_NEWTYPE(photos::update::SetLabels, "Set", labels);
KELP_DESCRIBE_NEWTYPE(photos::update::AddLabels, "Add", labels);
KELP_DESCRIBE_NEWTYPE(photos::update::RemoveLabels, "Remove", labels);
// `TextUpdate` and `LocationUpdate` share the name "FieldUpdate" and differ only in the value
// carried by their "Set" case.
KELP_DESCRIBE_VARIANT(photos::TextUpdate, "FieldUpdate");
KELP_DESCRIBE_VARIANT(photos::LocationUpdate, "FieldUpdate");
// The `Add`, `Remove` and `Set` lists of a label update are checked against the same bounds as a
// photograph's own labels before they are applied.
KELP_DESCRIBE_VARIANT(photos::LabelUpdate, "LabelUpdate");

// `rotate_quarters` must lie from 0 to 3, and `crop` must be non-empty and lie inside the image,
// or the plan refuses.
KELP_DESCRIBE(photos::act::SetEdits, "SetEdits", field("crop", &Self::crop),
              field("rotate_quarters", &Self::rotate_quarters));
KELP_DESCRIBE(photos::act::ImportPhoto, "ImportPhoto", field("photo", &Self::photo));
// `captured_at` and `location` are optional: a missing one leaves the stored value alone.
KELP_DESCRIBE(photos::act::RefreshImportedMetadata, "RefreshImportedMetadata",
              field("photo_id", &Self::photo_id), field("captured_at", &Self::captured_at),
              field("location", &Self::location));
KELP_DESCRIBE(photos::act::SelectPhoto, "SelectPhoto", field("photo_id", &Self::photo_id));
KELP_DESCRIBE(photos::act::RemovePhoto, "RemovePhoto", field("photo_id", &Self::photo_id));
KELP_DESCRIBE(photos::act::SetFavorite, "SetFavorite", field("photo_id", &Self::photo_id),
              field("favorite", &Self::favorite));
KELP_DESCRIBE(photos::act::SetFavorites, "SetFavorites", field("photo_ids", &Self::photo_ids),
              field("favorite", &Self::favorite));
// Replaces folder, people, tags and capture time as a whole; there is no location field, and
// location changes go through `SetPhotoLocation` and `ClearPhotoLocation`.
KELP_DESCRIBE(photos::act::SetMetadata, "SetMetadata", field("photo_id", &Self::photo_id),
              field("folder", &Self::folder), field("people", &Self::people),
              field("tags", &Self::tags), field("captured_at", &Self::captured_at));
// Unlike `SetMetadata`, each field here is an update (`Keep`, `Clear`, `Set`, and for labels `Add`
// and `Remove`) applied to every listed photograph.
KELP_DESCRIBE(photos::act::SetMetadataBatch, "SetMetadataBatch",
              field("photo_ids", &Self::photo_ids), field("folder", &Self::folder),
              field("people", &Self::people), field("tags", &Self::tags),
              field("captured_at", &Self::captured_at), field("location", &Self::location));
// `photo_ids` is the whole membership: listed photographs gain the person, and every other
// photograph loses it.
KELP_DESCRIBE(photos::act::SetPersonMembership, "SetPersonMembership",
              field("person", &Self::person), field("photo_ids", &Self::photo_ids));
KELP_DESCRIBE(photos::act::RenamePerson, "RenamePerson", field("from", &Self::from),
              field("to", &Self::to));
KELP_DESCRIBE(photos::act::RemovePerson, "RemovePerson", field("person", &Self::person));
KELP_DESCRIBE(photos::act::SetImageAnalysis, "SetImageAnalysis", field("photo_id", &Self::photo_id),
              field("analysis", &Self::analysis));
KELP_DESCRIBE(photos::act::MergeImageAnalysis, "MergeImageAnalysis",
              field("photo_id", &Self::photo_id), field("analysis", &Self::analysis));
KELP_DESCRIBE(photos::act::SetPhotoLocation, "SetPhotoLocation", field("photo_id", &Self::photo_id),
              field("location", &Self::location));
KELP_DESCRIBE(photos::act::ClearPhotoLocation, "ClearPhotoLocation",
              field("photo_id", &Self::photo_id));
KELP_DESCRIBE(photos::act::CreateAlbum, "CreateAlbum", field("id", &Self::id),
              field("name", &Self::name));
KELP_DESCRIBE(photos::act::RenameAlbum, "RenameAlbum", field("id", &Self::id),
              field("name", &Self::name));
KELP_DESCRIBE(photos::act::RemoveAlbum, "RemoveAlbum", field("id", &Self::id));
KELP_DESCRIBE(photos::act::SetAlbumMembership, "SetAlbumMembership",
              field("album_id", &Self::album_id), field("photo_ids", &Self::photo_ids));
// Carries the album's full state, with `create` as a flag beside it.
KELP_DESCRIBE(photos::act::SaveAlbum, "SaveAlbum", field("id", &Self::id),
              field("name", &Self::name), field("photo_ids", &Self::photo_ids),
              field("create", &Self::create));

// Unit operations hold no data and are described by their name alone.
KELP_DESCRIBE_UNIT(photos::op::View, "View");
KELP_DESCRIBE_UNIT(photos::op::ViewLibrary, "ViewLibrary");
KELP_DESCRIBE_UNIT(photos::op::ViewPeople, "ViewPeople");
KELP_DESCRIBE_UNIT(photos::op::ManagePeopleRecognition, "ManagePeopleRecognition");
KELP_DESCRIBE_UNIT(photos::op::EnablePeopleRecognition, "EnablePeopleRecognition");
KELP_DESCRIBE_UNIT(photos::op::AnalyzePeopleLibrary, "AnalyzePeopleLibrary");
KELP_DESCRIBE_UNIT(photos::op::ViewLibraryAnalysis, "ViewLibraryAnalysis");
KELP_DESCRIBE_UNIT(photos::op::AnalyzeLibrary, "AnalyzeLibrary");
KELP_DESCRIBE_UNIT(photos::op::PauseLibraryAnalysis, "PauseLibraryAnalysis");
KELP_DESCRIBE_UNIT(photos::op::ResumeLibraryAnalysis, "ResumeLibraryAnalysis");
KELP_DESCRIBE_UNIT(photos::op::RetryLibraryAnalysisFailures, "RetryLibraryAnalysisFailures");
KELP_DESCRIBE_UNIT(photos::op::ViewFavorites, "ViewFavorites");
KELP_DESCRIBE_UNIT(photos::op::ViewAlbums, "ViewAlbums");
KELP_DESCRIBE_UNIT(photos::op::ViewPlaces, "ViewPlaces");
KELP_DESCRIBE_UNIT(photos::op::Copy, "Copy");
// `Month` and `Day` are the two anchor shapes that `TimelineAnchor` switches between.
KELP_DESCRIBE(photos::op::Month, "Month", field("month", &Self::month));
KELP_DESCRIBE(photos::op::Day, "Day", field("day", &Self::day));
KELP_DESCRIBE_VARIANT(photos::op::TimelineAnchor, "TimelineAnchor");
KELP_DESCRIBE(photos::op::ViewTimeline, "ViewTimeline", field("anchor", &Self::anchor));
KELP_DESCRIBE(photos::op::ViewPlace, "ViewPlace", field("place_key", &Self::place_key));
KELP_DESCRIBE(photos::op::ViewAlbum, "ViewAlbum", field("album_id", &Self::album_id));
KELP_DESCRIBE(photos::op::ViewFolder, "ViewFolder", field("folder", &Self::folder));
KELP_DESCRIBE(photos::op::ViewPerson, "ViewPerson", field("person", &Self::person));
KELP_DESCRIBE(photos::op::ViewTag, "ViewTag", field("tag", &Self::tag));
KELP_DESCRIBE(photos::op::ViewObject, "ViewObject", field("object", &Self::object));
KELP_DESCRIBE(photos::op::ViewPet, "ViewPet", field("pet", &Self::pet));
// The `path` of `Open` and `Save` comes from the `path` argument of the "open", "import" and
// "save" actions, which must pass the path rule for the view's record.
KELP_DESCRIBE(photos::op::Open, "Open", field("path", &Self::path));
// `ImportDirectory` and `ReindexDirectory` share the same field names and order: a path and
// whether to keep the location read from EXIF.
KELP_DESCRIBE(photos::op::ImportDirectory, "ImportDirectory", field("path", &Self::path),
              field("retain_exif_location", &Self::retain_exif_location));
KELP_DESCRIBE(photos::op::ImportCameraMedia, "ImportCameraMedia",
              field("media_id", &Self::media_id), field("name", &Self::name));
KELP_DESCRIBE(photos::op::ReindexDirectory, "ReindexDirectory", field("path", &Self::path),
              field("retain_exif_location", &Self::retain_exif_location));
KELP_DESCRIBE(photos::op::ShareReference, "ShareReference",
              field("resource_id", &Self::resource_id));
// Carries the `Edits` described above together with the source content, so the export reads both
// from one record.
KELP_DESCRIBE(photos::op::ExportEditedContent, "ExportEditedContent",
              field("resource_id", &Self::resource_id),
              field("source_content", &Self::source_content), field("edits", &Self::edits));
KELP_DESCRIBE(photos::op::Save, "Save", field("path", &Self::path));
KELP_DESCRIBE(photos::op::AnalyzeText, "AnalyzeText", field("resource_id", &Self::resource_id),
              field("language", &Self::language));
KELP_DESCRIBE(photos::op::AnalyzeImage, "AnalyzeImage", field("resource_id", &Self::resource_id));

// Actions and operations: externally tagged.
KELP_DESCRIBE_VARIANT(photos::PhotosAction, "PhotosAction");
// The contract of each action in the catalogue follows from the alternative held here: views,
// analysis jobs, job control, recognition settings, clipboard, content export, or file and folder
// work.
KELP_DESCRIBE_VARIANT(photos::PhotosOperation, "PhotosOperation");

}  // namespace kelp_actions::describe
