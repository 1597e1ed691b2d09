/*
 * Serves the room's page over HTTP with httplib. A pre-routing handler checks the token, refuses
 * chunked bodies and turns everyone away once the view is closed. Only after that do the routes
 * serve the built-in files, the state as JSON or as an event stream, images by hash, and posted
 * paragraphs. Every handler and the serving thread share one heap State by reference, until the
 * destructor closes the view, stops the server and joins. start binds before it spawns the serving
 * thread, so a bind failure comes back to the caller as an error.
 */
#include "tools/web_server.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <random>
#include <thread>

#include "tools/terminal_text.h"
#include "tools/web_assets.h"

namespace kelp_room {

using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

// A paragraph from the page, in bytes; and how many pages may stream the room's state at once
// (each stream holds one of the server's threads).
constexpr std::size_t kMaxParagraphBytes = 4096;
constexpr int kMaxStreams = 32;
// Eight workers beyond the stream cap, so that with all 32 streams open, 8 remain for the page's
// other requests.
constexpr int kThreads = kMaxStreams + 8;
// How long a stream waits for a change before it sends a comment line: a page that went away
// (a reload, a closed tab) is noticed on that write, and its stream's slot freed.
constexpr std::chrono::seconds kKeepAlive{2};

// Compares without stopping at the first difference, so timing does not tell how much of a
// guess was right.
bool same_token(std::string_view a, std::string_view b) {
  // A length mismatch returns at once. Equal-length inputs are compared in full, OR-ing each
  // byte's XOR into diff, so any differing byte leaves it nonzero.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Picks the Content-Type from the bytes' leading signature and falls back to
// application/octet-stream, including for bytes too short to match. The WebP case needs 12 bytes
// because its marker sits at offset 8.
std::string image_type(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return "application/octet-stream";
}

// Sets the status and a UTF-8 text body, with a newline appended to the text.
void plain(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain; charset=utf-8");
}

// The paragraph a page asked to add: one line of text.
Result<std::string> paragraph_from(const std::string& body) {
  // Parses without exceptions: malformed JSON yields a discarded value, which the checks below
  // turn into kInvalidArgument.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("text") ||
      !parsed["text"].is_string()) {
    return fail(ErrorCode::kInvalidArgument, "send {\"text\": \"...\"}");
  }
  std::string text = parsed["text"].get<std::string>();
  // Line breaks and tabs become spaces before the control-character check, so multi-line text is
  // accepted as one line rather than refused. Each swap is one byte for one, so the length is
  // unchanged.
  for (auto& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  if (holds_control_characters(text)) {
    return fail(ErrorCode::kInvalidArgument, "the paragraph holds control characters");
  }
  // Empty text, or text that is all spaces after the substitution, is refused: "\n\t" becomes two
  // spaces and fails here.
  if (text.find_first_not_of(' ') == std::string::npos) {
    return fail(ErrorCode::kInvalidArgument, "the paragraph is empty");
  }
  // The limit is in bytes, not characters. The message repeats kMaxParagraphBytes, so the two must
  // change together.
  if (text.size() > kMaxParagraphBytes) {
    return fail(ErrorCode::kInvalidArgument, "the paragraph is longer than 4096 bytes");
  }
  return text;
}

}  // namespace

// Shared by reference with every handler and the serving thread. It stays at one address when the
// unique_ptr holding it moves into the WebServer. view is not owned.
struct WebServer::State {
  httplib::Server server;
  std::thread thread;
  WebAddress address;
  std::string token;
  RoomView* view = nullptr;
  // Open event streams: raised by stream_state and lowered by each stream's release callback.
  std::atomic<int> streams{0};
};

namespace {

// In index.html each {{TOKEN}} (9 characters) is replaced by the room's token, so the served page
// carries it. The other files are served as built, and an unknown name gets a 404.
void serve_asset(const WebServer::State& s, const std::string& name, const char* type,
                 httplib::Response& response) {
  auto asset = web_asset(name);
  if (!asset) return plain(response, 404, "not found");
  std::string text(*asset);
  if (name == "index.html") {
    for (auto at = text.find("{{TOKEN}}"); at != std::string::npos; at = text.find("{{TOKEN}}", at)) {
      text.replace(at, 9, s.token);
    }
  }
  response.set_content(text, type);
}

void stream_state(WebServer::State& s, httplib::Response& response) {
  // fetch_add returns the count before this stream. With 32 already open, the 33rd sees 32, backs
  // out its increment and gets a 503 with no provider set.
  if (s.streams.fetch_add(1) >= kMaxStreams) {
    s.streams.fetch_sub(1);
    return plain(response, 503, "too many pages are watching the room");
  }
  response.set_header("Cache-Control", "no-store");
  // Holds the last version sent, shared by every call of the provider. It is empty until the first
  // call, which therefore sends the state at once.
  auto seen = std::make_shared<std::optional<std::uint64_t>>();
  response.set_chunked_content_provider(
      "text/event-stream",
      [&s, seen](std::size_t, httplib::DataSink& sink) {
        // Checked on each call, so a closing room ends an open stream on its next call, with an
        // event the page can act on.
        if (s.view->closed()) {
          // The room is closing: the page is told, so that it stops asking again.
          const std::string closed = "event: closed\ndata: {}\n\n";
          sink.write(closed.data(), closed.size());
          sink.done();
          return true;
        }
        if (*seen) {
          // Blocks for up to kKeepAlive. An unchanged version means nothing new, so a comment line
          // goes out instead; a failed write returns false and ends the stream.
          const auto now = s.view->wait_past(**seen, kKeepAlive);
          if (now == **seen) {
            const std::string ping = ": still here\n\n";
            return sink.write(ping.data(), ping.size());
          }
        }
        // The version kept is read from the same snapshot that is sent, so the next wait starts
        // from exactly what the page holds.
        const auto state = s.view->state();
        *seen = state["version"].get<std::uint64_t>();
        const std::string event = "event: state\ndata: " + state.dump() + "\n\n";
        // A false return from write ends the stream, after which the release callback below frees
        // its slot.
        return sink.write(event.data(), event.size());
      },
      [&s](bool) { s.streams.fetch_sub(1); });
}

void route(WebServer::State& s) {
  auto& server = s.server;
  // Runs before every route, so the token check covers the page, its files and the API alike, and
  // a closed room refuses all of them.
  server.set_pre_routing_handler([&s](const httplib::Request& request, httplib::Response& response) {
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("X-Content-Type-Options", "nosniff");
    if (!same_token(request.get_param_value("token"), s.token)) {
      plain(response, 403, "forbidden: the page's address carries the room's token");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A chunked body is read whole before any size check; the page always sends a length.
    if (request.has_header("Transfer-Encoding")) {
      plain(response, 411, "send the body with a Content-Length");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (s.view->closed()) {
      plain(response, 503, "the room has ended");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Scripts, styles and connections may come only from this server, and images from it or from
  // data: URLs. The HTML is never cached.
  server.Get("/", [&s](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                        "connect-src 'self'; base-uri 'none'; form-action 'none'");
    response.set_header("Cache-Control", "no-store");
    serve_asset(s, "index.html", "text/html; charset=utf-8", response);
  });
  server.Get("/room.css", [&s](const httplib::Request&, httplib::Response& response) {
    serve_asset(s, "room.css", "text/css; charset=utf-8", response);
  });
  server.Get("/room.js", [&s](const httplib::Request&, httplib::Response& response) {
    serve_asset(s, "room.js", "text/javascript; charset=utf-8", response);
  });
  server.Get("/state", [&s](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(s.view->state().dump(), "application/json");
  });
  server.Get("/events", [&s](const httplib::Request&, httplib::Response& response) {
    stream_state(s, response);
  });
  server.Post("/paragraph", [&s](const httplib::Request& request, httplib::Response& response) {
    // The answers are: 409 when the view holds no document, 400 with the parse error's message,
    // 503 when the view will not queue more paragraphs, and 204 with no body on success.
    if (!s.view->has("document")) return plain(response, 409, "this room hosts no document");
    auto text = paragraph_from(request.body);
    if (!text) return plain(response, 400, text.error().message());
    if (!s.view->post_paragraph(std::move(*text))) {
      return plain(response, 503, "the room is still adding earlier paragraphs");
    }
    response.status = 204;
  });
  // Only exactly 64 lower-case hex digits reach this handler; anything else finds no route.
  server.Get(R"(/blob/([0-9a-f]{64}))", [&s](const httplib::Request& request, httplib::Response& response) {
    auto bytes = s.view->blob(request.matches[1]);
    if (!bytes) return plain(response, 404, "no such image in the document");
    // Images are cached privately for an hour, under the hash in their URL.
    response.set_header("Cache-Control", "private, max-age=3600");
    response.set_content(*bytes, image_type(*bytes));
  });
}

void serve(WebServer::State& s) {
  // A page that goes away makes httplib write to a closed socket; its worker threads start from
  // this one and inherit the mask, so SIGPIPE stays pending instead of ending the room.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // Blocks this thread until stop() is called.
  s.server.listen_after_bind();
}

}  // namespace

// Splits at the last colon, so an IPv6 address keeps its own colons. "[::1]:8080" gives host ::1
// and port 8080, and "8080" keeps the default host. "::1:80" is refused because its host holds
// colons without brackets.
Result<WebAddress> parse_web_address(const std::string& text) {
  WebAddress out;
  std::string port = text;
  if (auto colon = text.rfind(':'); colon != std::string::npos) {
    out.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']') {
      out.host = out.host.substr(1, out.host.size() - 2);
    }
    if (out.host.empty()) return fail(ErrorCode::kInvalidArgument, "the address before the port is empty");
  }
  if (out.host.find(':') != std::string::npos && text.front() != '[') {
    return fail(ErrorCode::kInvalidArgument, "write an IPv6 address as [ADDR]:PORT");
  }
  // The first-digit check refuses signs, such as "-0", which from_chars would read as 0. "80x"
  // fails on end, an empty port fails on empty, and 70000 fails the range.
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
  if (port.empty() || !std::isdigit(static_cast<unsigned char>(port.front())) ||
      ec != std::errc() || end != port.data() + port.size() || out.port < 0 || out.port > 65535) {
    return fail(ErrorCode::kInvalidArgument, "\"" + port + "\" is not a port number (0 to 65535)");
  }
  return out;
}

// Each of four draws gives eight hex digits from its low 32 bits, lowest nibble first, for 32
// digits in all.
std::string random_token() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    auto word = random();
    for (int k = 0; k < 8; ++k, word >>= 4) out.push_back(kHex[word & 0xf]);
  }
  return out;
}

WebServer::WebServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<WebServer>> WebServer::start(const WebAddress& address, std::string token,
                                                    RoomView& view) {
  auto state = std::make_unique<State>();
  State& s = *state;
  s.address = address;
  s.token = std::move(token);
  s.view = &view;
  // Each connection runs on a pool of kThreads workers.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  // httplib refuses bodies over 64 KiB, well above the 4096-byte paragraph limit.
  s.server.set_payload_max_length(64 * 1024);
  // Short waits on idle connections, so that the room ends promptly with pages open.
  s.server.set_read_timeout(1, 0);
  s.server.set_keep_alive_timeout(1);
  // Only this room listens here: without SO_REUSEPORT (which httplib sets by default) a second
  // room on the same port fails to start instead of sharing the connections.
  s.server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  route(s);
  // Port 0 lets the system choose. The chosen port is stored, so port() and url() report the real
  // one; a result of 0 or less means the bind failed.
  if (address.port == 0) {
    s.address.port = s.server.bind_to_any_port(address.host);
    if (s.address.port <= 0) {
      return fail(ErrorCode::kUnavailable, "cannot listen on " + address.host + " for the room's page");
    }
  } else if (!s.server.bind_to_port(address.host, address.port)) {
    return fail(ErrorCode::kUnavailable, "cannot listen on " + address.host + ":" +
                                             std::to_string(address.port) + " for the room's page");
  }
  // The thread holds a reference into the heap State, which stays put when the unique_ptr moves
  // into the WebServer below.
  s.thread = std::thread([&s] { serve(s); });
  // Waits up to about two seconds for the server to start listening. The server is returned even
  // if that wait runs out.
  for (int i = 0; i < 2000 && !s.server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_ptr<WebServer>(new WebServer(std::move(state)));
}

// Closing the view first makes open streams send their closed event and every new request get a
// 503. Then stop ends listening, and the join ensures no thread still uses State when it is freed.
WebServer::~WebServer() {
  state_->view->close();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int WebServer::port() const { return state_->address.port; }

std::string WebServer::url() const {
  const auto& host = state_->address.host;
  // A host holding a colon is an IPv6 address, so it is bracketed to keep the port separable.
  const auto shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "http://" + shown + ":" + std::to_string(state_->address.port) + "/?token=" + state_->token;
}

}  // namespace kelp_room
