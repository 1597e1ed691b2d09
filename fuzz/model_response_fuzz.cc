// A model's response body on arbitrary bytes: read as one conversation step, it gives tool calls
// to answer (each answered against a small room without throwing), a plan naming only listed
// ids within the step limit, or a failure with a text; never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/agent/src/conversation.h"

namespace {

kelp_agent::discovery::PlanningContext small_room() {
  kelp_agent::discovery::PlanningContext c;
  c.namespaces = {"word-processor"};
  kelp_agent::CatalogueEntry e;
  e.ns = "word-processor";
  e.resource_id = "word-processor.document";
  e.resource_kind = "word_processor.document";
  e.resource_label = "Notes";
  e.action_name = "insert-table";
  e.action_label = "Insert table";
  e.params = {kelp_actions::params::ActionParam::text("title", "A title", false)};
  c.catalogue = {e};
  c.with_recipes = true;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelp_agent;
  static const auto context = small_room();
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  discovery::ListedIds ids = {"none", "table", "word-processor.document#insert-table"};
  auto step = conversation::read_response(body, ids, 8);
  if (auto* plan = std::get_if<discovery::ModelPlan>(&step)) {
    if (plan->steps.empty() || plan->steps.size() > 8) std::abort();
    for (const auto& [operation, arguments] : plan->steps) {
      if (!ids.contains(operation) || !arguments.is_object()) std::abort();
    }
  } else if (auto* found = std::get_if<conversation::Discovery>(&step)) {
    if (found->calls.empty()) std::abort();
    for (const auto& call : found->calls) {
      (void)discovery::answer_tool(call.name, call.input, context, ids);
    }
  } else if (std::get<conversation::Failure>(step).text().empty()) {
    std::abort();
  }
  return 0;
}
