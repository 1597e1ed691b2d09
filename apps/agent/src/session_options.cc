/*
 * Builds a session's options from parsed command-line values. Millisecond flags become Durations,
 * `no_model` is inverted into `use_model`, and the agent gets a permission context of its own.
 */
#include "apps/agent/src/session_options.h"

namespace kelp_agent {

using kelp_ui::permissions::Capability;
using kelp_ui::permissions::Grant;
using kelp_ui::permissions::PermissionContext;
using kelp_ui::permissions::PrincipalKind;

PermissionContext agent_permissions(const std::string& name, const std::string& app) {
  return PermissionContext::from_capabilities({Capability{PrincipalKind::kAgent, name}},
                                              {Grant{app, name, "invited"}});
}

SessionOptions session_options_from(const Cli& cli) {
  SessionOptions options;
  options.permissions = agent_permissions(cli.name, cli.app);
  options.app = cli.app;
  options.name = cli.name;
  options.endpoint = cli.endpoint;
  options.record = cli.record;
  options.pace = kelp::Duration::from_millis(cli.pace_ms);
  options.model_timeout = kelp::Duration::from_millis(cli.model_timeout_ms);
  options.await_document = kelp::Duration::from_millis(cli.await_document_ms);
  options.settle = kelp::Duration::from_millis(cli.settle_ms);
  options.room = cli.workspace;
  options.once = cli.once;
  options.use_model = !cli.no_model;
  options.suggest = cli.suggest;
  options.allowed = cli.allow;
  return options;
}

// Nanos are zero-padded to nine digits and then trailing zeros are cut. For example, 1 s plus
// 500000000 ns gives "500000000", then "5", so "1.5"; 1 ns gives "000000001", so "0.000000001".
// The early return for zero nanos means the fraction always has a non-zero digit for
// find_last_not_of to find.
std::string seconds_text(kelp::Duration span) {
  std::string text = std::to_string(span.seconds);
  if (span.nanos == 0) return text;
  std::string fraction = std::to_string(span.nanos);
  if (fraction.size() < 9) fraction.insert(0, 9 - fraction.size(), '0');
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return text + "." + fraction;
}

}  // namespace kelp_agent
