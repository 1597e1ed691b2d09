// What the loopback fake provider is told to answer and what it saw: the values scripts and
// tests trade with it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelp::model::testing {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// Header names compare without regard to ASCII case.
bool same_header_name(std::string_view a, std::string_view b);

// One scripted answer.
struct FakeReply {
  int status = 200;
  HeaderPairs headers;  // "content-type" defaults to application/json
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before answering (cut short when the fake stops)
  bool drop_connection = false;        // after the delay, close the connection without a byte
  bool chunked = false;                // send the body in chunks, without a content length
};

// One request as it arrived.
struct RecordedRequest {
  std::string path;
  HeaderPairs headers;  // names as the client wrote them
  std::string body;
  int client_port = 0;  // requests on one connection share it

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

}  // namespace kelp::model::testing
