// For tests: a model gateway that answers from a script, on the test's (manual) clock. Each reply
// takes its latency off the clock (failing with the gateway's timeout text when that passes the
// time left), and every request is kept as the text that would have been sent.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "runtime/base/clock.h"
#include "runtime/model/gateway.h"

namespace kelp_agent::testing {

class ScriptedGateway final : public kelp::model::ModelGateway {
 public:
  struct Reply {
    std::variant<std::string, kelp::Error> answer;  // a response body, or the gateway's error
    std::chrono::milliseconds latency{0};
    // Time that passes after the answer arrived (the agent's own work before the next turn).
    std::chrono::milliseconds after{0};
  };

  ScriptedGateway(kelp::Clock& clock, std::vector<Reply> replies, bool available = true)
      : clock_(clock), replies_(replies.begin(), replies.end()), available_(available) {}

  bool available(const kelp::model::ProviderProfile&) const override { return available_; }

  kelp::Result<std::string> plan(const kelp::model::ProviderDetails&,
                                 const nlohmann::ordered_json& request,
                                 std::chrono::milliseconds time_left,
                                 const kelp::model::Pump& pump) override {
    requests_.push_back(request.dump());
    if (replies_.empty()) return kelp::fail(kelp::ErrorCode::kUnavailable, "nothing scripted");
    auto reply = std::move(replies_.front());
    replies_.pop_front();
    pump();
    if (reply.latency >= time_left) {
      clock_.sleep_for(time_left);
      return kelp::fail(kelp::ErrorCode::kDeadlineExceeded, "the call timed out");
    }
    clock_.sleep_for(reply.latency + reply.after);
    if (auto* error = std::get_if<kelp::Error>(&reply.answer)) return std::unexpected(*error);
    return std::get<std::string>(reply.answer);
  }

  const std::vector<std::string>& requests() const { return requests_; }

 private:
  kelp::Clock& clock_;
  std::deque<Reply> replies_;
  bool available_;
  std::vector<std::string> requests_;
};

// A Messages-shaped response body: optional text, then tool_use blocks (id, name, input).
inline std::string response_with(
    std::vector<std::tuple<std::string, std::string, nlohmann::json>> calls,
    const std::string& stop_reason = "tool_use", const std::string& text = "") {
  nlohmann::json content = nlohmann::json::array();
  if (!text.empty()) content.push_back({{"type", "text"}, {"text", text}});
  for (auto& [id, name, input] : calls) {
    content.push_back({{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}});
  }
  return nlohmann::json{{"content", content}, {"stop_reason", stop_reason}}.dump();
}

}  // namespace kelp_agent::testing
