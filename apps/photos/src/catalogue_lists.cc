// The list resources of the library: analysis jobs, favorites, places, people and the timeline.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "apps/photos/src/checks.h"
#include "apps/photos/src/internal/catalogue_tree.h"

namespace photos::internal {

namespace {

// At most this many place clusters become children; the count child above them still counts every
// located photograph.
constexpr std::size_t kListedPlaces = 24;
// Months and days are listed newest first, so these caps keep the most recent 24 months and the
// most recent 48 days that have photographs.
constexpr std::size_t kListedMonths = 24;
constexpr std::size_t kListedDays = 48;

// Converts degrees to whole ten-thousandths of a degree. For example, 47.123456 becomes 471235,
// and -0.00005 rounds to -1. NaN becomes 0. The scaled value is clamped to the int32 range before
// the cast because converting an out-of-range double to an integer is undefined behaviour.
std::int32_t scaled_degrees(double degrees) {
  if (std::isnan(degrees)) return 0;
  const double scaled = std::round(degrees * 10000.0);  // half away from zero
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(scaled, lo, hi));
}

// The same id serves as the resource id and its kind. The resource gets one count child worded by
// photographs(count) and the single given action.
Resource list_resource(const char* id, std::string label, std::size_t count, ActionSpec open) {
  auto r = Resource::make(id, id, std::move(label));
  r.with_child(count_child(id, photographs(count)));
  r.with_action(std::move(open));
  return r;
}

// Per key: the number of photographs and the label of the first of them.
struct Tally {
  std::size_t count = 0;
  // Set only when a cluster gains its first photograph, so the first photograph in library order
  // names the cluster.
  std::string label;
};

// Months and days, newest first.
using Calendar = std::map<std::string, std::size_t, std::greater<>>;

// Builds one month or day entry under the timeline, with an id like
// "photos.timeline:month:YYYY-MM" and a kind like "photos.timeline.month". The title is the date
// prefix itself.
Resource timeline_item(const std::string& kind, const std::string& when, std::size_t count,
                       op::TimelineAnchor anchor, const char* open_label,
                       const char* open_description) {
  auto r = Resource::make("photos.timeline:" + kind + ":" + when, "photos.timeline." + kind, when);
  // The count is followed by the localised word as is, with no singular form for a count of 1,
  // unlike photographs().
  r.with_child(count_child(r.id, std::to_string(count) + " " + localised("photos-photographs")));
  r.with_action(operation("open", localised(open_label), op::ViewTimeline{std::move(anchor)})
                    .with_description(localised(open_description)));
  return r;
}

}  // namespace

// Joins the scaled latitude, the scaled longitude and the label with colons; an absent label adds
// nothing after the last colon. For example, 1.5, -2.25 with no label gives "15000:-22500:".
// Photographs at the same rounded point with different labels fall into different clusters. An
// absent label and an empty one give the same key.
std::string place_key(const PhotoLocation& location) {
  return std::to_string(scaled_degrees(location.latitude)) + ":" +
         std::to_string(scaled_degrees(location.longitude)) + ":" + location.label.value_or("");
}

// A label that is present but empty is returned as an empty string; the fallback text is used only
// when there is no label at all.
std::string place_name(const PhotoLocation& location) {
  return location.label ? *location.label : std::string("Shared location");
}

// Does not depend on the library: it has no count child and always offers the same five actions,
// whatever the analysis state.
Resource library_analysis_resource() {
  auto r = Resource::make("photos.library-analysis", "photos.library-analysis", "Photo analysis");
  r.with_action(operation("open", "Open photo analysis", op::ViewLibraryAnalysis{})
                    .with_description("Review local model availability, library coverage, "
                                      "progress, and failures"));
  r.with_action(operation("analyze-library", "Analyze unprocessed photographs",
                          op::AnalyzeLibrary{})
                    .with_description("Use the verified local model on locally available "
                                      "photographs and share only bounded searchable results"));
  r.with_action(operation("pause", "Pause photo analysis", op::PauseLibraryAnalysis{})
                    .with_description("Stop scheduling photographs after the current local item "
                                      "finishes"));
  r.with_action(operation("resume", "Resume photo analysis", op::ResumeLibraryAnalysis{})
                    .with_description("Continue the explicitly started queue on this device"));
  r.with_action(operation("retry-failures", "Retry failed photographs",
                          op::RetryLibraryAnalysisFailures{})
                    .with_description("Retry only photographs listed in the bounded local failure "
                                      "report"));
  return r;
}

Resource favorites_resource(const PhotoLibrary& library) {
  // The pointer to the data member is invoked as the predicate, so only photographs whose favorite
  // flag is true are counted. The signed result is cast to the size type that list_resource takes.
  const auto favorites = std::ranges::count_if(library.photos, &LibraryPhoto::favorite);
  return list_resource(
      "photos.favorites", "Favorites", static_cast<std::size_t>(favorites),
      operation("open", "View favorites", op::ViewFavorites{})
          .with_description("Show photographs marked as favorites in the shared library"));
}

Resource places_resource(const PhotoLibrary& library) {
  // Keyed by place_key, so iteration is in byte order of the key, not by size. Negative latitudes,
  // which start with '-', come before positive ones.
  std::map<std::string, Tally> places;
  std::size_t located = 0;
  for (const auto& photo : library.photos) {
    // Photographs without a location, or whose location fails valid_location, are left out of both
    // the count and the clusters.
    if (!photo.location || !valid_location(*photo.location)) continue;
    ++located;
    auto& place = places[place_key(*photo.location)];
    // The post-increment tests the count before it rises, so the label is written only for a
    // cluster's first photograph.
    if (place.count++ == 0) place.label = place_name(*photo.location);
  }
  auto r = Resource::make("photos.places", "photos.places", "Places");
  // Counts located photographs, not clusters, and is not limited by kListedPlaces.
  r.with_child(count_child(r.id, std::to_string(located) + " located photographs"));
  r.with_action(operation("open", "View places", op::ViewPlaces{})
                    .with_description("Browse explicitly shared photo locations on an "
                                      "offline-first map; Photos never uploads coordinates"));
  std::size_t listed = 0;
  for (const auto& [key, place] : places) {
    // listed reaches kListedPlaces only after that many items have been added, so exactly
    // kListedPlaces clusters are listed at most.
    if (listed++ == kListedPlaces) break;
    // The place key goes both into the child id and into ViewPlace, so it must stay stable for a
    // cluster to be found again.
    auto item = Resource::make("photos.place:" + key, "photos.place", place.label);
    item.with_child(count_child(item.id, photographs(place.count)));
    item.with_action(operation("open", "View place", op::ViewPlace{key})
                         .with_description("Show this offline-capable place cluster; no location "
                                           "is sent to a map service"));
    r.with_child(std::move(item));
  }
  return r;
}

Resource people_resource(const PhotoLibrary& library) {
  // A sorted set of exact names across all photographs; a name on many photographs is counted
  // once, while names differing only in spelling or blanks count separately.
  std::set<std::string> people;
  for (const auto& photo : library.photos) people.insert(photo.people.begin(), photo.people.end());
  auto r = Resource::make("photos.people", "photos.people", "People");
  // A fixed child id and the "photos.count" kind are built directly here rather than through
  // count_child.
  r.with_child(Resource::make("photos.people#approved-count", "photos.count",
                              std::to_string(people.size()) + " approved people"));
  r.with_action(operation("open", "Open People", op::ViewPeople{})
                    .with_description("Review local suggestions and browse approved people"));
  r.with_action(operation("manage-recognition", "Manage local recognition model",
                          op::ManagePeopleRecognition{})
                    .with_description("Install or manage a signed local face-recognition model "
                                      "in Settings"));
  r.with_action(operation("enable-local-recognition", "Enable private People recognition",
                          op::EnablePeopleRecognition{})
                    .with_description("Allow signed local face recognition on this device; it "
                                      "does not scan or share anything yet"));
  r.with_action(operation("scan-local-library", "Scan local library for faces",
                          op::AnalyzePeopleLibrary{})
                    .with_description("Use the opt-in signed local face model on a bounded local "
                                      "batch; suggestions remain private until approved"));
  // Names the person through its required, trimmed "name" argument rather than a fixed label. It
  // takes zero to kMaxBatchIds photo ids.
  auto set = building(
      "set-person-membership", "Create or set person membership",
      {ActionParam::text("name", "approved person label", true),
       photo_ids_param("JSON array of stable photo ids", true, 0, kMaxBatchIds)},
      [](const ActionArgs& args) -> PhotosAction {
        return act::SetPersonMembership{trimmed_text(args, "name"), photo_ids(args)};
      },
      Undo::kReversible);
  set.with_input_description(
         "An approved name and the complete JSON array of approved photos.photo:… ids")
      .with_description("Create a shared person or replace one person's complete approved "
                        "membership");
  r.with_action(std::move(set));
  return r;
}

Resource timeline_resource(const PhotoLibrary& library) {
  // Both maps iterate in descending string order, which is newest first for zero-padded
  // year-month-day prefixes.
  Calendar months, days;
  for (const auto& photo : library.photos) {
    // Photographs with no capture time, or one that does not start with a date, are left out of
    // months and days but are still counted in the total below.
    if (!photo.captured_at || !starts_with_date(*photo.captured_at)) continue;
    // The first 10 characters are the day and the first 7 the month; each photograph adds one to
    // exactly one day and one month.
    ++days[photo.captured_at->substr(0, 10)];
    ++months[photo.captured_at->substr(0, 7)];
  }
  auto r = Resource::make("photos.timeline", "photos.timeline", localised("photos-timeline"));
  // Counts every photograph in the library, dated or not, so it can exceed the sum of the listed
  // days.
  r.with_child(count_child(r.id, std::to_string(library.photos.size()) + " " +
                                     localised("photos-photographs")));
  r.with_action(operation("open", localised("photos-open-timeline"), op::ViewTimeline{})
                    .with_description(localised("photos-timeline-description")));
  std::size_t listed = 0;
  for (const auto& [month, count] : months) {
    if (listed++ == kListedMonths) break;
    r.with_child(timeline_item("month", month, count, op::Month{month},
                               "photos-open-timeline-month", "photos-timeline-month-description"));
  }
  // Reset so the day cap is applied on its own; month children come first, then day children.
  listed = 0;
  for (const auto& [day, count] : days) {
    if (listed++ == kListedDays) break;
    r.with_child(timeline_item("day", day, count, op::Day{day}, "photos-open-timeline-day",
                               "photos-timeline-day-description"));
  }
  return r;
}

}  // namespace photos::internal
