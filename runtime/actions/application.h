// One application the agent can hold documents of, as one value: how its documents are
// recognised, the action kinds it registers, the catalogue it offers the agent, and the content
// its document denotes. Each application exports one from its own folder; the program builds the
// list and hands it down, so nothing below names an application except through it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/actions/registry.h"
#include "runtime/actions/resource.h"
#include "runtime/crdt/document.h"

namespace kelp_actions::application {

// What a catalogue is built for: where the agent's caret stands in the document (an empty
// block lets the application choose), the session's record, and the agent's name.
struct CatalogueRequest {
  std::string caret_block;
  std::uint64_t caret_offset = 0;
  std::optional<std::string> record;
  std::string agent_name;
};

struct ApplicationModel {
  std::string id;    // "so.kelp.word-processor"
  std::string ns;    // "word-processor": its namespace and the kind of its replicas
  std::string noun;  // "the word processor"
  // Claim tests of the applications tried first run before the others'.
  bool tried_first = false;
  std::function<bool(const crdt::Document&)> claims;
  std::function<void(registry::ActionRegistry&)> register_kinds;
  std::function<std::vector<resource::Resource>(const crdt::Document&, const CatalogueRequest&)>
      catalogue;
  // The content the document denotes (a blob hash), for applications that can give one.
  std::function<std::optional<std::string>(const crdt::Document&)> content;
  // Words people name it by, in lower case ("chat", "channel"): an instruction that holds one
  // of them (or its namespace) asks for something in this application.
  std::vector<std::string> called;
};

using Applications = std::vector<ApplicationModel>;

const ApplicationModel* by_id(const Applications& apps, std::string_view id);
const ApplicationModel* by_namespace(const Applications& apps, std::string_view ns);
// The application that claims `doc`: those tried first, in list order, then the others.
const ApplicationModel* claiming(const Applications& apps, const crdt::Document& doc);

}  // namespace kelp_actions::application
