// The photo library's actions (changes of the library document and the editor's state) and
// operations (steps that steer the photo application's own window: views, device jobs,
// clipboard and file work), as values. Their JSON encoding is in `codec.h`; `apply.h` applies
// actions. Variant orders below are part of the encoding's vocabulary: do not reorder them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/photos/src/records.h"

namespace photos {

// Declares a defaulted, memberwise equality as a hidden friend; a type with no fields therefore
// always compares equal. The macro is undefined after the last struct so it does not leak to
// includers.
#define KELP_PHOTOS_EQ(T) friend bool operator==(const T&, const T&) = default

// How a batch changes one field of each photograph: leave it, empty it, or set it.
namespace update {
// Keep leaves the photograph's field as it is and Clear empties it. Neither carries data, so any
// two values of the same kind are equal.
struct Keep {
  KELP_PHOTOS_EQ(Keep);
};
struct Clear {
  KELP_PHOTOS_EQ(Clear);
};
struct SetText {
  std::string value;
  KELP_PHOTOS_EQ(SetText);
};
struct SetLocation {
  PhotoLocation value;
  KELP_PHOTOS_EQ(SetLocation);
};
// The label list replaces the photograph's, is appended (labels not yet present, in the given
// order) or is taken away.
struct SetLabels {
  std::vector<std::string> labels;
  KELP_PHOTOS_EQ(SetLabels);
};
struct AddLabels {
  std::vector<std::string> labels;
  KELP_PHOTOS_EQ(AddLabels);
};
struct RemoveLabels {
  std::vector<std::string> labels;
  KELP_PHOTOS_EQ(RemoveLabels);
};
}  // namespace update

using TextUpdate = std::variant<update::Keep, update::Clear, update::SetText>;
using LocationUpdate = std::variant<update::Keep, update::Clear, update::SetLocation>;
using LabelUpdate = std::variant<update::Keep, update::Clear, update::SetLabels, update::AddLabels,
                                 update::RemoveLabels>;

// `photo_id` names a photograph of the library ("photos.photo:…"); album ids are
// "photos.album:…".
namespace act {
// The crop's third field is its width: a crop of {0.5, 0, 0.5, 1} takes the right half. The checks
// refuse an empty crop and any rotate_quarters outside 0 to 3.
struct SetEdits {
  Rect01 crop;
  std::uint8_t rotate_quarters = 0;
  KELP_PHOTOS_EQ(SetEdits);
};
// Importing an id that is already in the library keeps that photograph's stored fields, but the
// import still counts as applied.
struct ImportPhoto {
  LibraryPhoto photo;
  KELP_PHOTOS_EQ(ImportPhoto);
};
// Each field may be absent. A capture time that is already set stays, an EXIF-sourced location is
// replaced, and a location set by a person stays.
struct RefreshImportedMetadata {
  std::string photo_id;
  std::optional<std::string> captured_at;
  std::optional<PhotoLocation> location;
  KELP_PHOTOS_EQ(RefreshImportedMetadata);
};
// Selecting a photograph opens its image in the editor.
struct SelectPhoto {
  std::string photo_id;
  KELP_PHOTOS_EQ(SelectPhoto);
};
// Removal also drops the photograph from every album and clears the editor when that photograph is
// the one shown.
struct RemovePhoto {
  std::string photo_id;
  KELP_PHOTOS_EQ(RemovePhoto);
};
struct SetFavorite {
  std::string photo_id;
  bool favorite = false;
  KELP_PHOTOS_EQ(SetFavorite);
};
// The id list must be non-empty, unique and at most 256 long, and every id must be in the library.
struct SetFavorites {
  std::vector<std::string> photo_ids;
  bool favorite = false;
  KELP_PHOTOS_EQ(SetFavorites);
};
// The people and tags lists replace the photograph's own lists whole. A capture time is stored
// normalised, for example "2024:05:06 07:08:09" becomes "2024-05-06T07:08:09".
struct SetMetadata {
  std::string photo_id;
  std::optional<std::string> folder;
  std::vector<std::string> people, tags;
  std::optional<std::string> captured_at;
  KELP_PHOTOS_EQ(SetMetadata);
};
// Each field takes its own update, applied to every listed photograph. If any photograph would
// break a limit, the whole batch is refused and nothing is written.
struct SetMetadataBatch {
  std::vector<std::string> photo_ids;
  TextUpdate folder;
  LabelUpdate people, tags;
  TextUpdate captured_at;
  LocationUpdate location;
  KELP_PHOTOS_EQ(SetMetadataBatch);
};
// After this action the person is on exactly the listed photographs and is removed from every
// other one; an empty list removes the person everywhere.
struct SetPersonMembership {
  std::string person;
  std::vector<std::string> photo_ids;
  KELP_PHOTOS_EQ(SetPersonMembership);
};
// Renaming onto a label a photograph already has leaves that photograph with one copy of it, and
// renaming a person onto the same name is accepted.
struct RenamePerson {
  std::string from, to;
  KELP_PHOTOS_EQ(RenamePerson);
};
struct RemovePerson {
  std::string person;
  KELP_PHOTOS_EQ(RemovePerson);
};
// Set stores the given analysis after its checks. Merge combines the incoming result with the
// analysis already stored for that photograph.
struct SetImageAnalysis {
  std::string photo_id;
  std::optional<ImageAnalysis> analysis;
  KELP_PHOTOS_EQ(SetImageAnalysis);
};
struct MergeImageAnalysis {
  std::string photo_id;
  ImageAnalysis analysis;
  KELP_PHOTOS_EQ(MergeImageAnalysis);
};
struct SetPhotoLocation {
  std::string photo_id;
  PhotoLocation location;
  KELP_PHOTOS_EQ(SetPhotoLocation);
};
struct ClearPhotoLocation {
  std::string photo_id;
  KELP_PHOTOS_EQ(ClearPhotoLocation);
};
struct CreateAlbum {
  std::string id, name;
  KELP_PHOTOS_EQ(CreateAlbum);
};
struct RenameAlbum {
  std::string id, name;
  KELP_PHOTOS_EQ(RenameAlbum);
};
struct RemoveAlbum {
  std::string id;
  KELP_PHOTOS_EQ(RemoveAlbum);
};
struct SetAlbumMembership {
  std::string album_id;
  std::vector<std::string> photo_ids;
  KELP_PHOTOS_EQ(SetAlbumMembership);
};
// With create set the id must be new; otherwise the album must already exist. Either way the name
// and the member list are replaced.
struct SaveAlbum {
  std::string id, name;
  std::vector<std::string> photo_ids;
  bool create = false;
  KELP_PHOTOS_EQ(SaveAlbum);
};
}  // namespace act

using PhotosAction =
    std::variant<act::SetEdits, act::ImportPhoto, act::RefreshImportedMetadata, act::SelectPhoto,
                 act::RemovePhoto, act::SetFavorite, act::SetFavorites, act::SetMetadata,
                 act::SetMetadataBatch, act::SetPersonMembership, act::RenamePerson,
                 act::RemovePerson, act::SetImageAnalysis, act::MergeImageAnalysis,
                 act::SetPhotoLocation, act::ClearPhotoLocation, act::CreateAlbum, act::RenameAlbum,
                 act::RemoveAlbum, act::SetAlbumMembership, act::SaveAlbum>;

namespace op {
// The views and library jobs without fields.
struct View {
  KELP_PHOTOS_EQ(View);
};
struct ViewLibrary {
  KELP_PHOTOS_EQ(ViewLibrary);
};
struct ViewPeople {
  KELP_PHOTOS_EQ(ViewPeople);
};
struct ManagePeopleRecognition {
  KELP_PHOTOS_EQ(ManagePeopleRecognition);
};
struct EnablePeopleRecognition {
  KELP_PHOTOS_EQ(EnablePeopleRecognition);
};
struct AnalyzePeopleLibrary {
  KELP_PHOTOS_EQ(AnalyzePeopleLibrary);
};
struct ViewLibraryAnalysis {
  KELP_PHOTOS_EQ(ViewLibraryAnalysis);
};
struct AnalyzeLibrary {
  KELP_PHOTOS_EQ(AnalyzeLibrary);
};
struct PauseLibraryAnalysis {
  KELP_PHOTOS_EQ(PauseLibraryAnalysis);
};
struct ResumeLibraryAnalysis {
  KELP_PHOTOS_EQ(ResumeLibraryAnalysis);
};
struct RetryLibraryAnalysisFailures {
  KELP_PHOTOS_EQ(RetryLibraryAnalysisFailures);
};
struct ViewFavorites {
  KELP_PHOTOS_EQ(ViewFavorites);
};
struct ViewAlbums {
  KELP_PHOTOS_EQ(ViewAlbums);
};
struct ViewPlaces {
  KELP_PHOTOS_EQ(ViewPlaces);
};
struct Copy {
  KELP_PHOTOS_EQ(Copy);
};

// Where the timeline opens: a month ("2024-05") or a day ("2024-05-06").
struct Month {
  // The timeline anchor holds the month or the day as text.
  std::string month;
  KELP_PHOTOS_EQ(Month);
};
struct Day {
  std::string day;
  KELP_PHOTOS_EQ(Day);
};
using TimelineAnchor = std::variant<Month, Day>;

// The anchor may be absent.
struct ViewTimeline {
  std::optional<TimelineAnchor> anchor;
  KELP_PHOTOS_EQ(ViewTimeline);
};
struct ViewPlace {
  std::string place_key;
  KELP_PHOTOS_EQ(ViewPlace);
};
struct ViewAlbum {
  std::string album_id;
  KELP_PHOTOS_EQ(ViewAlbum);
};
struct ViewFolder {
  std::string folder;
  KELP_PHOTOS_EQ(ViewFolder);
};
struct ViewPerson {
  std::string person;
  KELP_PHOTOS_EQ(ViewPerson);
};
struct ViewTag {
  std::string tag;
  KELP_PHOTOS_EQ(ViewTag);
};
struct ViewObject {
  std::string object;
  KELP_PHOTOS_EQ(ViewObject);
};
struct ViewPet {
  std::string pet;
  KELP_PHOTOS_EQ(ViewPet);
};
struct Open {
  std::optional<std::string> path;
  KELP_PHOTOS_EQ(Open);
};
struct ImportDirectory {
  std::optional<std::string> path;
  // retain_exif_location defaults to false.
  bool retain_exif_location = false;
  KELP_PHOTOS_EQ(ImportDirectory);
};
struct ImportCameraMedia {
  std::string media_id, name;
  KELP_PHOTOS_EQ(ImportCameraMedia);
};
struct ReindexDirectory {
  std::string path;
  bool retain_exif_location = false;
  KELP_PHOTOS_EQ(ReindexDirectory);
};
struct ShareReference {
  std::string resource_id;
  KELP_PHOTOS_EQ(ShareReference);
};
// Carries the edits to apply together with the resource and its source content.
struct ExportEditedContent {
  std::string resource_id, source_content;
  Edits edits;
  KELP_PHOTOS_EQ(ExportEditedContent);
};
struct Save {
  std::optional<std::string> path;
  KELP_PHOTOS_EQ(Save);
};
struct AnalyzeText {
  std::string resource_id, language;
  KELP_PHOTOS_EQ(AnalyzeText);
};
struct AnalyzeImage {
  std::string resource_id;
  KELP_PHOTOS_EQ(AnalyzeImage);
};
}  // namespace op

#undef KELP_PHOTOS_EQ

using PhotosOperation =
    std::variant<op::View, op::ViewLibrary, op::ViewTimeline, op::ViewPeople,
                 op::ManagePeopleRecognition, op::EnablePeopleRecognition, op::AnalyzePeopleLibrary,
                 op::ViewLibraryAnalysis, op::AnalyzeLibrary, op::PauseLibraryAnalysis,
                 op::ResumeLibraryAnalysis, op::RetryLibraryAnalysisFailures, op::ViewFavorites,
                 op::ViewAlbums, op::ViewPlaces, op::ViewPlace, op::ViewAlbum, op::ViewFolder,
                 op::ViewPerson, op::ViewTag, op::ViewObject, op::ViewPet, op::Open,
                 op::ImportDirectory, op::ImportCameraMedia, op::ReindexDirectory, op::Copy,
                 op::ShareReference, op::ExportEditedContent, op::Save, op::AnalyzeText,
                 op::AnalyzeImage>;

}  // namespace photos
