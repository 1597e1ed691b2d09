// Planning: an instruction (or any text asking for something) becomes a plan. The model is asked
// first, through its conversation over the live catalogue; its plan is resolved step by step,
// and the keyword planner plans whenever the model gives no usable plan. The decision text says
// which planner decided and why.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/agent/src/catalogue.h"
#include "apps/agent/src/conversation.h"
#include "apps/agent/src/instruction.h"
#include "apps/agent/src/plan.h"
#include "apps/agent/src/replicas.h"
#include "apps/agent/src/session_options.h"
#include "runtime/base/clock.h"
#include "runtime/collab/messages.h"
#include "runtime/model/gateway.h"

namespace kelp_agent {

// How the planner reaches a model: the gateway and the settings prepared from the provider
// configuration. Left empty, the HTTP gateway is opened and the configuration read.
struct ModelRoad {
  std::unique_ptr<kelp::model::ModelGateway> gateway;
  std::optional<conversation::ModelSettings> settings;
};

// What planning reads of the room.
struct PlanningRoom {
  const RoomReplicas& replicas;
  const std::vector<kelp::collab::PublishedRoute>& broker_catalogue;
  Caret caret;                              // the agent's caret in the main document
  std::vector<conversation::Block> blocks;  // the main document, in order
  // What the agent may do for the person who asked: the catalogue is made with it.
  kelp_ui::permissions::PermissionContext permissions;
};

// A plan, with the decision that chose it.
struct Planned {
  std::vector<plan::Step> steps;
  std::string decision;
  std::size_t offers = 0;  // catalogue entries it was chosen from
  bool by_model = false;
  std::vector<CatalogueEntry> catalogue;  // what it was chosen from
  // Set when the plan is not carried out but answered in place of the instruction: what it
  // would do was put to the person, or the person may not have it done.
  std::optional<std::string> answer;
};

class Planner {
 public:
  // `clock` must outlive the planner. The command line's `use_model` has the last word over the
  // settings.
  Planner(const SessionOptions& options, kelp::Clock& clock, ModelRoad road);

  // Whether a model chooses: it is on, configured, and its gateway can serve it.
  bool live() const;
  const conversation::ModelSettings& model() const { return model_; }

  // Plans `instruction` against the room. `pump` keeps the link read while the model is asked.
  Planned plan(const Instruction& instruction, const PlanningRoom& room,
               const kelp::model::Pump& pump);

  // Asks the model alone for a plan of `text` over `context`, showing it `blocks` of the
  // document: the plan, or why there is none ("switched off", "no api key", the call failed).
  conversation::Outcome ask_model(std::string_view text, const discovery::PlanningContext& context,
                                  const std::vector<conversation::Block>& blocks,
                                  const kelp::model::Pump& pump);

 private:
  bool may_converse() const;
  discovery::PlanningContext context_for(std::vector<CatalogueEntry> catalogue,
                                         const PlanningRoom& room) const;
  std::variant<std::vector<plan::Step>, std::string> resolve_model_plan(
      const discovery::ModelPlan& plan, const Instruction& instruction,
      const std::vector<CatalogueEntry>& catalogue) const;

  const SessionOptions& options_;
  kelp::Clock& clock_;
  std::unique_ptr<kelp::model::ModelGateway> gateway_;
  conversation::ModelSettings model_;
};

}  // namespace kelp_agent
