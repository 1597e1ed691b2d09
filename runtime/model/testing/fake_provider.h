// A model provider on the loopback interface for tests: an HTTP server on 127.0.0.1 at a port
// the system picks, on its own threads, serving /v1/messages and /v1/chat/completions.
//
// It answers from a script, a queue of replies taken one per request; once the queue has run
// down the last reply taken is given again (with none ever scripted, a 500 error). Before a
// request takes a reply it goes through request_rules.h, and a request a real provider would
// refuse gets that refusal instead. Every request is recorded as it arrived, so tests compare
// bodies byte for byte and tell connections apart.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/model/testing/exchange.h"

namespace kelp::model::testing {

class FakeProvider {
 public:
  // Whether requests must carry a key, as hosted services demand, or may come without one, as
  // servers on the user's own machine allow.
  enum class Keys { kRequired, kOptional };
  // Listens on 127.0.0.1; kUnavailable when no port can be bound.
  [[nodiscard]] static kelp::Result<std::unique_ptr<FakeProvider>> start(
      Keys keys = Keys::kRequired);
  // Stops serving; a reply still waiting out its delay is sent at once. Clients should close
  // their connections first: a connection left open keeps a server thread for up to 2 s.
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT"
  std::string base_url() const;

  // Appends replies to the script.
  void script(std::vector<FakeReply> replies);
  // The requests so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Calls `observer` with each request as it arrives, on a server thread, one at a time.
  void on_request(std::function<void(const RecordedRequest&)> observer);

  struct State;

 private:
  explicit FakeProvider(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kelp::model::testing
