// Plans of the metadata actions: one photograph's metadata, batches, and people.
#include <algorithm>
#include <set>

#include "apps/photos/src/checks.h"
#include "apps/photos/src/internal/plans.h"
#include "runtime/base/unicode.h"

namespace photos::internal {

namespace {

// Returned both when the batch fields fail up front and when applying them leaves one photograph's
// metadata out of bounds.
constexpr const char* kBadBatch =
    "batch metadata must be short, valid, and free of duplicate labels";

// A linear scan with exact text comparison: neither trimming nor case folding applies.
bool contains(const std::vector<std::string>& labels, std::string_view label) {
  return std::ranges::find(labels, label) != labels.end();
}

// The label list that an update's own list must be: the same bounds as a photograph's.
const std::vector<std::string>* update_labels(const LabelUpdate& u) {
  // `Keep` and `Clear` carry no list, so the function returns null for them and `valid_update`
  // accepts them.
  if (const auto* s = std::get_if<update::SetLabels>(&u)) return &s->labels;
  if (const auto* s = std::get_if<update::AddLabels>(&u)) return &s->labels;
  if (const auto* s = std::get_if<update::RemoveLabels>(&u)) return &s->labels;
  return nullptr;
}

bool valid_update(const LabelUpdate& u) {
  const auto* labels = update_labels(u);
  return !labels || valid_label_list(*labels);
}

// `Keep` matches no branch and leaves the labels as they are. `Add` appends only the labels still
// missing, in order: {a, b} with `Add` {b, c} gives {a, b, c}, and a label repeated in the `Add`
// list is appended once, since each check sees the earlier appends. `Remove` drops every copy of
// each listed label.
void apply_update(const LabelUpdate& u, std::vector<std::string>& labels) {
  if (std::holds_alternative<update::Clear>(u)) {
    labels.clear();
  } else if (const auto* s = std::get_if<update::SetLabels>(&u)) {
    labels = s->labels;
  } else if (const auto* add = std::get_if<update::AddLabels>(&u)) {
    for (const auto& label : add->labels) {
      if (!contains(labels, label)) labels.push_back(label);
    }
  } else if (const auto* remove = std::get_if<update::RemoveLabels>(&u)) {
    std::erase_if(labels, [&](const std::string& l) { return contains(remove->labels, l); });
  }
}

// Only `Clear` and the given `Set` type change the field; `Keep` passes through both tests
// untouched.
template <typename Update, typename Set, typename T>
void apply_field(const Update& u, std::optional<T>& field) {
  if (std::holds_alternative<update::Clear>(u)) field.reset();
  if (const auto* set = std::get_if<Set>(&u)) field = set->value;
}

// Only the values of `Set` cases are checked here, and the capture time is checked by the caller.
// Label lists are checked for `Set`, `Add` and `Remove` alike.
bool valid_batch_fields(const act::SetMetadataBatch& a) {
  const auto* folder = std::get_if<update::SetText>(&a.folder);
  const auto* location = std::get_if<update::SetLocation>(&a.location);
  return (!folder || valid_folder(folder->value)) && valid_update(a.people) &&
         valid_update(a.tags) && (!location || valid_location(location->value));
}

// The label as a person action names it: the stored label exactly when a photograph has it, so
// that labels stored with stray blanks can still be reached; otherwise the trimmed new label.
std::string person_label(const PhotoLibrary& library, const std::string& given) {
  // A label stored on any photograph is used byte for byte: when " Ann" is stored, " Ann" is
  // returned untrimmed; when no photograph stores it, the trimmed "Ann" is returned.
  for (const auto& photo : library.photos) {
    if (contains(photo.people, given)) return given;
  }
  return std::string(kelp::unicode::trim(given));
}

bool anyone_has(const PhotoLibrary& library, std::string_view label) {
  return std::ranges::any_of(library.photos,
                             [&](const LibraryPhoto& p) { return contains(p.people, label); });
}

}  // namespace

// The capture time is normalised before validation, so the limits apply to the text actually
// stored. Folder, people and tags are replaced outright, and the location stays as it was.
Planned plan(const act::SetMetadata& a, PhotoLibrary library) {
  std::optional<std::string> captured_at;
  if (a.captured_at) {
    captured_at = normalise_capture_time(*a.captured_at);
    if (!captured_at) return refuse("capture date/time must be a valid ISO 8601 value");
  }
  if (!valid_photo_id(a.photo_id) ||
      !valid_photo_metadata(a.folder, a.people, a.tags, captured_at)) {
    return refuse("photo metadata must be short, non-empty labels without duplicates");
  }
  LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (!photo) return refuse(kPhotoGone);
  photo->folder = a.folder;
  photo->people = a.people;
  photo->tags = a.tags;
  photo->captured_at = std::move(captured_at);
  return Effect{.library = std::move(library)};
}

Planned plan(const act::SetMetadataBatch& a, PhotoLibrary library) {
  if (!valid_id_list(a.photo_ids, kMaxBatchIds, /*empty_allowed=*/false)) {
    return refuse("metadata batch must contain unique, valid photograph ids");
  }
  // Batches take canonical times only: every photograph gets exactly the text sent.
  if (const auto* set = std::get_if<update::SetText>(&a.captured_at);
      set && !canonical_capture_time(set->value)) {
    return refuse("capture date/time must be a valid canonical ISO 8601 value");
  }
  if (!valid_batch_fields(a)) return refuse(kBadBatch);
  // Every id is resolved before any change, so a missing photograph is reported as `kSelectedGone`
  // rather than midway through the batch.
  for (const auto& id : a.photo_ids) {
    if (!find_photo(library, id)) return refuse(kSelectedGone);
  }
  for (const auto& id : a.photo_ids) {
    // Cannot be null: each id was found in the loop above, and nothing is removed in between.
    LibraryPhoto& photo = *find_photo(library, id);
    apply_field<TextUpdate, update::SetText>(a.folder, photo.folder);
    apply_field<TextUpdate, update::SetText>(a.captured_at, photo.captured_at);
    apply_field<LocationUpdate, update::SetLocation>(a.location, photo.location);
    apply_update(a.people, photo.people);
    apply_update(a.tags, photo.tags);
    // Checked after each photograph because `Add` can push a valid list past its limit. Refusing
    // here discards the changes made to earlier photographs, because the library is this
    // function's own copy.
    if (!valid_photo_metadata(photo)) return refuse(kBadBatch);
  }
  return Effect{.library = std::move(library)};
}

// An empty id list is allowed: it removes the person from every photograph that has the label.
Planned plan(const act::SetPersonMembership& a, PhotoLibrary library) {
  if (!valid_person_label(a.person) ||
      !valid_id_list(a.photo_ids, kMaxBatchIds, /*empty_allowed=*/true)) {
    return refuse("person membership must name a short label and unique valid photograph ids");
  }
  for (const auto& id : a.photo_ids) {
    if (!find_photo(library, id)) {
      return refuse("a person membership photograph is no longer in the library");
    }
  }
  const std::string label = person_label(library, a.person);
  // The views point into `a.photo_ids`, which outlives this loop.
  const std::set<std::string_view> members(a.photo_ids.begin(), a.photo_ids.end());
  for (auto& photo : library.photos) {
    const bool member = members.contains(photo.id);
    const bool has = contains(photo.people, label);
    // Photographs that already match the wanted membership are skipped, so unchanged ones are
    // never re-validated.
    if (member == has) continue;
    if (member) {
      photo.people.push_back(label);
    } else {
      // Removes every copy of the label, not only the first.
      std::erase(photo.people, label);
    }
    if (!valid_photo_metadata(photo)) {
      return refuse("person membership would exceed this photograph's metadata limit");
    }
  }
  return Effect{.library = std::move(library)};
}

Planned plan(const act::RenamePerson& a, PhotoLibrary library) {
  if (!valid_person_label(a.from) || !valid_person_label(a.to)) {
    return refuse("person labels must be short, non-empty, and free of control characters");
  }
  // `from` may keep stray blanks so that it can reach a stored label, while `to` is always
  // trimmed: renaming stored " Ann" to "Ann" changes the label, but "Ann" to " Ann" is a no-op.
  const std::string from = person_label(library, a.from);
  const std::string to(kelp::unicode::trim(a.to));
  if (!anyone_has(library, from)) return refuse(kPersonGone);
  // Renaming a person onto the same resolved label succeeds and changes nothing.
  if (from == to) return Effect{.library = std::move(library)};
  for (auto& photo : library.photos) {
    // Only the first copy of `from` on each photograph is renamed or erased.
    auto it = std::ranges::find(photo.people, from);
    if (it == photo.people.end()) continue;
    // Renaming onto a label the photograph already has merges the two people.
    if (contains(photo.people, to)) {
      photo.people.erase(it);
    } else {
      *it = to;
    }
    if (!valid_photo_metadata(photo)) {
      return refuse("renaming this person would exceed a photograph's metadata limit");
    }
  }
  return Effect{.library = std::move(library)};
}

Planned plan(const act::RemovePerson& a, PhotoLibrary library) {
  if (!valid_person_label(a.person)) {
    return refuse("person label must be short, non-empty, and free of control characters");
  }
  const std::string label = person_label(library, a.person);
  if (!anyone_has(library, label)) return refuse(kPersonGone);
  // Every copy of the label on every photograph is removed; album data is untouched.
  for (auto& photo : library.photos) std::erase(photo.people, label);
  return Effect{.library = std::move(library)};
}

}  // namespace photos::internal
