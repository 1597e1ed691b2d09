// The room's live view for a browser (kelp-room --http): serves the page (files of tools/web,
// built in), the room's state as JSON and as a stream of Server-Sent Events, the document's
// images, and takes paragraphs to add to the document as the page's visitor (--visitor).
//
// Only whoever holds the token gets in: every request must carry `?token=T`, the rest get 403.
// It listens on the given address only (127.0.0.1 unless told otherwise).
#pragma once

#include <memory>
#include <string>

#include "runtime/base/error.h"
#include "tools/room_view.h"

namespace kelp_room {

struct WebAddress {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
};

// "[ADDR:]PORT"; kInvalidArgument naming what is wrong.
kelp::Result<WebAddress> parse_web_address(const std::string& text);

// 32 lower-case hexadecimal digits from the system's random source.
std::string random_token();

class WebServer {
 public:
  // Listens at once and serves on its own threads until destroyed. kUnavailable when the
  // address cannot be bound.
  static kelp::Result<std::unique_ptr<WebServer>> start(const WebAddress& address,
                                                        std::string token, RoomView& view);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int port() const;
  // The page's address, with the token.
  std::string url() const;

  struct State;

 private:
  explicit WebServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kelp_room
