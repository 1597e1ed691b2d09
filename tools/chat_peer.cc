#include "tools/chat_peer.h"

#include "apps/chat/src/apply.h"
#include "apps/chat/src/catalogue.h"
#include "apps/chat/src/doc_records.h"
#include "apps/chat/src/registration.h"
#include "apps/chat/src/seed.h"
#include "runtime/actions/door.h"
#include "runtime/base/json.h"

namespace kelp_room {

namespace collab = kelp::collab;

namespace {

constexpr const char* kApp = "so.kelp.chat";
constexpr const char* kAnn = "u_ann";

void ignored(const char* what, std::uint64_t from, const kelp::Error& error) {
  std::fprintf(stderr, "kelp-room: the chat ignored %s from route %llu: %s\n", what,
               static_cast<unsigned long long>(from), error.message().c_str());
}

collab::ActionState failed(const std::string& action_id, std::string code, std::string message) {
  return collab::ActionState{
      action_id, "", collab::Failed{std::move(code), std::move(message), std::nullopt, false}};
}

// The stored mentions as the text they cover, each cut out of the message by its byte offsets:
// " (mentions: @Ann, @Ben)", or nothing.
std::string mentioned(const chat::doc::Message& message) {
  std::string out;
  for (const auto& m : message.mentions) {
    const bool inside = m.start <= message.text.size() && m.len <= message.text.size() - m.start;
    out += (out.empty() ? " (mentions: " : ", ") +
           (inside ? message.text.substr(m.start, m.len) : std::string("?"));
  }
  return out.empty() ? out : out + ")";
}

}  // namespace

ChatPeer::ChatPeer(collab::Hello hello, crdt::Document doc, ChatOptions options, std::FILE* out)
    : hello_(std::move(hello)),
      doc_(std::move(doc)),
      options_(std::move(options)),
      out_(out),
      registry_(kelp_actions::registry::ActionRegistry::new_registry()),
      desk_(options_.desk, [this](const collab::ActionRequest& request, std::uint64_t from,
                                  const Send& send) { return perform(request, from, send); }) {
  chat::register_kinds(registry_);
}

kelp::Result<std::unique_ptr<ChatPeer>> ChatPeer::seeded(const std::string& room,
                                                         ChatOptions options, std::FILE* out) {
  crdt::Document doc(crdt::ActorId::from_string("chat"));
  chat::ChatSeed seed;
  seed.channels = options.channels;
  KELP_TRY(chat::seed_chat(doc, seed));
  doc.commit();
  (void)doc.save_incremental();
  collab::Hello hello{collab::kProtocolVersion, kApp, room, std::nullopt, "chat", "application"};
  return std::unique_ptr<ChatPeer>(
      new ChatPeer(std::move(hello), std::move(doc), std::move(options), out));
}

void ChatPeer::met(std::uint64_t route, const collab::Hello& hello) {
  if (hello.participant_kind == "agent") agents_[route] = hello.agent_id;
}

std::string ChatPeer::name_of(std::uint64_t route) const {
  const auto it = agents_.find(route);
  return it == agents_.end() ? std::string("Ann") : it->second;
}

void ChatPeer::print() {
  std::map<std::string, std::string> names;
  for (const auto& user : chat::doc::users(doc_)) names[user.id] = user.name;
  std::fprintf(out_, "--- chat ---\n");
  for (const auto& channel : chat::doc::channels(doc_)) {
    for (const auto& message : chat::doc::messages(doc_, channel.id)) {
      const auto author = names.find(message.author);
      std::fprintf(out_, "[#%s] %s: %s%s\n", channel.name.c_str(),
                   (author == names.end() ? message.author : author->second).c_str(),
                   message.text.c_str(), mentioned(message).c_str());
    }
  }
  std::fflush(out_);
}

void ChatPeer::publish(const Send& send) {
  if (!options_.publish_catalogue) return;
  collab::PublishedRoute route{"chat", route_, true, {}};
  // The chat's own catalogue, as its person Ann sees it.
  auto view = chat::agent_view(doc_, "Ann");
  view.current_user = kAnn;
  view.acts_in_calls = true;
  const auto resources = chat::catalogue(doc_, view);
  for (const auto& op : kelp_actions::door::survey(resources)) {
    route.operations.push_back(collab::PublishedOperation{
        op.resource_id, op.resource_kind, op.resource_label, op.name, op.label, op.description,
        op.availability, op.contract, op.params, std::nullopt});
  }
  send(collab::CatalogueUpdate{{std::move(route)}}, 0);
}

void ChatPeer::changed(const Send& send) {
  print();
  publish(send);
}

void ChatPeer::take_document(const collab::DocumentBytes& bytes, std::uint64_t from,
                             const Send& send) {
  if (bytes.app_id != kApp) return;
  const auto before = doc_.heads();
  if (bytes.kind == collab::DocumentKind::kIncremental) {
    if (auto taken = doc_.load_incremental(crdt::ByteView(bytes.bytes)); !taken) {
      ignored("a change", from, taken.error());
    }
  } else if (auto other = crdt::Document::load(crdt::ByteView(bytes.bytes)); !other) {
    ignored("a document", from, other.error());
  } else if (auto merged = doc_.merge(*other); !merged) {
    ignored("a document", from, merged.error());
  }
  (void)doc_.save_incremental();
  if (doc_.heads() != before) changed(send);
}

// Runs a brokered action as the agent that asked for it, or that the task center asked for.
collab::ActionState ChatPeer::perform(const collab::ActionRequest& request, std::uint64_t from,
                                      const Send& send) {
  const auto action_id = "chat-action-" + std::to_string(++actions_);
  const auto actor = options_.acting_for ? options_.acting_for(from) : from;
  const auto resources = chat::catalogue(doc_, chat::agent_view(doc_, name_of(actor)));
  auto arguments = kelp::json::parse_untrusted(request.arguments_json);
  if (!arguments) {
    return failed(action_id, kelp_actions::kInvalidArguments,
                  "the arguments: " + arguments.error().message());
  }
  kelp_actions::executor::LocalTransport transport;
  auto done = kelp_actions::door::invoke_json(doc_, resources,
                                              request.resource_id + "#" + request.action_name,
                                              *arguments, doc_.actor(), registry_, transport);
  if (!done) {
    doc_.rollback();
    return failed(action_id, done.error().code, done.error().message);
  }
  if (doc_.pending_ops() > 0) {
    doc_.commit();
    send(collab::DocumentBytes{kApp, collab::DocumentKind::kIncremental, doc_.save_incremental()},
         0);
    changed(send);
  }
  return collab::ActionState{action_id, done->invocation.value, collab::Completed{}};
}

void ChatPeer::receive(const collab::Message& message, const Send& send) {
  if (std::holds_alternative<collab::StateRequest>(message.body)) {
    // The room passes on agents' state requests (and requests for the chat itself).
    send(collab::DocumentBytes{kApp, collab::DocumentKind::kWhole, doc_.save()}, message.route);
    publish(send);
    return;
  }
  if (const auto* bytes = std::get_if<collab::DocumentBytes>(&message.body)) {
    return take_document(*bytes, message.route, send);
  }
  if (const auto* open = std::get_if<collab::OpenApplication>(&message.body)) {
    if (open->ns == "chat") {
      send(collab::ActionAnswer{open->request_id,
                                collab::ActionState{"chat-open", "", collab::Completed{}}},
           message.route);
    }
    return;
  }
  if (const auto* request = std::get_if<collab::ActionRequest>(&message.body);
      request && request->route != route_) {
    return;
  }
  desk_.receive(message, send);
}

// "#channel> text" posts the text in that channel as Ann.
void ChatPeer::typed(const std::string& line, const Send& send) {
  if (!line.starts_with("#")) return;
  const auto marker = line.find("> ");
  if (marker == std::string::npos) return;
  const auto name = line.substr(1, marker - 1);
  std::string channel;
  for (const auto& c : chat::doc::channels(doc_)) {
    if (c.name == name) channel = c.id;
  }
  if (channel.empty()) return;
  chat::act::SendMessage post;
  post.channel = channel;
  post.id = "m_ann_" + std::to_string(++posts_);
  post.author = kAnn;
  post.ts = chat::unix_seconds();
  post.text = line.substr(marker + 2);
  if (auto done = chat::apply_action(doc_, post); !done) {
    doc_.rollback();
    std::fprintf(stderr, "kelp-room: the chat refused a post: %s\n", done.error().message.c_str());
    return;
  }
  doc_.commit();
  send(collab::DocumentBytes{kApp, collab::DocumentKind::kIncremental, doc_.save_incremental()}, 0);
  changed(send);
}

}  // namespace kelp_room
