/*
 * Finds an application in the list by id, by namespace or by the document it claims; each lookup
 * returns the first match in list order, or null when none matches.
 */
#include "runtime/actions/application.h"

namespace kelp_actions::application {

const ApplicationModel* by_id(const Applications& apps, std::string_view id) {
  for (const auto& app : apps) {
    if (app.id == id) return &app;
  }
  return nullptr;
}

const ApplicationModel* by_namespace(const Applications& apps, std::string_view ns) {
  for (const auto& app : apps) {
    if (app.ns == ns) return &app;
  }
  return nullptr;
}

const ApplicationModel* claiming(const Applications& apps, const crdt::Document& doc) {
  // Pass one tests only the applications tried first and pass two the rest, so list order decides
  // within each group; an application whose claim test is empty is skipped.
  for (bool first : {true, false}) {
    for (const auto& app : apps) {
      if (app.tried_first == first && app.claims && app.claims(doc)) return &app;
    }
  }
  return nullptr;
}

}  // namespace kelp_actions::application
