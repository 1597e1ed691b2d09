/*
 * Hosts the room's chat. seeded writes a chat document with the given channels under the actor
 * "chat", commits it and marks it skipped for incremental saves. It then hands the document to the
 * ApplicationPeer base, whose constructor here registers the chat's kinds. print resolves author
 * ids to user names and lists every channel's messages. It writes those lines only when
 * prints_whole() holds, and always passes a count line and the JSON to show. typed turns a
 * "#channel> text" line into a SendMessage by Ann, applied while writing as the room's person,
 * then commits and shares it.
 */
#include "tools/chat_peer.h"

#include "apps/chat/src/apply.h"
#include "apps/chat/src/catalogue.h"
#include "apps/chat/src/doc_records.h"
#include "apps/chat/src/registration.h"
#include "apps/chat/src/seed.h"
#include "tools/terminal_text.h"
#include "tools/writing_as.h"

namespace kelp_room {

namespace {

constexpr const char* kChatApp = "so.kelp.chat";
// Ann's user id in the seeded chat: the author of typed posts and the current user of the
// published catalogue.
constexpr const char* kAnn = "u_ann";

// The stored mentions as the text they cover, each cut out of the message by its byte offsets:
// " (mentions: @Ann, @Ben)", or nothing.
std::string mentioned(const chat::doc::Message& message) {
  std::string out;
  for (const auto& m : message.mentions) {
    // Start is bounded first and len is then compared with the bytes left, so neither sum can
    // overflow. For text of 10 bytes, start 8 and len 5, 5 > 2 shows "?".
    const bool inside = m.start <= message.text.size() && m.len <= message.text.size() - m.start;
    out += (out.empty() ? " (mentions: " : ", ") +
           (inside ? message.text.substr(m.start, m.len) : std::string("?"));
  }
  // The closing parenthesis is added only when at least one mention was written.
  return out.empty() ? out : out + ")";
}

}  // namespace

ChatPeer::ChatPeer(const std::string& room, crdt::Document doc, BrokerOptions options,
                   std::FILE* out)
    : ApplicationPeer({kChatApp, "chat", "the chat"}, room, std::move(doc), std::move(options),
                      out) {
  // The action kinds must be registered before any action runs against doc_.
  chat::register_kinds(registry_);
}

kelp::Result<std::unique_ptr<ChatPeer>> ChatPeer::seeded(const std::string& room,
                                                         const std::vector<std::string>& channels,
                                                         BrokerOptions options, std::FILE* out) {
  crdt::Document doc(crdt::ActorId::from_string("chat"));
  chat::ChatSeed seed;
  seed.channels = channels;
  KELP_TRY(chat::seed_chat(doc, seed));
  doc.commit();
  // After this commit, the seed is skipped for incremental saves.
  doc.skip_incremental();
  return std::unique_ptr<ChatPeer>(new ChatPeer(room, std::move(doc), std::move(options), out));
}

void ChatPeer::print() {
  std::map<std::string, std::string> names;
  // Messages whose author id has no user here print the raw id instead (see who below).
  for (const auto& user : chat::doc::users(doc_)) names[user.id] = user.name;
  if (prints_whole()) std::fprintf(out_, "--- chat ---\n");
  nlohmann::json channels = nlohmann::json::array();
  std::size_t count = 0;
  for (const auto& channel : chat::doc::channels(doc_)) {
    nlohmann::json messages = nlohmann::json::array();
    for (const auto& message : chat::doc::messages(doc_, channel.id)) {
      const auto author = names.find(message.author);
      const auto& who = author == names.end() ? message.author : author->second;
      if (prints_whole()) {
        std::fprintf(out_, "[#%s] %s: %s%s\n", printable(channel.name).c_str(), printable(who).c_str(),
                     printable(message.text).c_str(), printable(mentioned(message)).c_str());
      }
      messages.push_back({{"author", who}, {"text", message.text}});
      ++count;
    }
    channels.push_back({{"name", channel.name}, {"messages", std::move(messages)}});
  }
  // The per-message lines are flushed before show writes its summary line.
  if (prints_whole()) std::fflush(out_);
  const auto line = "chat: " + std::to_string(count) + " messages in " +
                    std::to_string(channels.size()) + " channels";
  show(line, "chat", {{"channels", std::move(channels)}});
}

// The chat's own catalogue, as its person Ann sees it.
std::vector<kelp_actions::resource::Resource> ChatPeer::published_catalogue() {
  // Only this catalogue sets current_user and acts_in_calls; catalogue_for uses the agent view as
  // built.
  auto view = chat::agent_view(doc_, "Ann");
  view.current_user = kAnn;
  view.acts_in_calls = true;
  return chat::catalogue(doc_, view);
}

std::vector<kelp_actions::resource::Resource> ChatPeer::catalogue_for(const std::string& agent) {
  // An empty agent name, a route that is not an agent's, is shown Ann's view.
  return chat::catalogue(doc_, chat::agent_view(doc_, agent.empty() ? "Ann" : agent));
}

// "#channel> text" posts the text in that channel as Ann, written as the room's person.
bool ChatPeer::typed(const std::string& line, const Send& send) {
  const auto said = channel_line(line);
  // A line that is not "#channel> text" is not the chat's, and false says so.
  if (!said) return false;
  std::string channel;
  for (const auto& c : chat::doc::channels(doc_)) {
    // There is no break, so when two channels share a name, the last one listed wins.
    if (c.name == said->channel) channel = c.id;
  }
  // An unknown channel name is treated like a line that is not the chat's.
  if (channel.empty()) return false;
  chat::act::SendMessage post;
  post.channel = channel;
  // Ids run m_ann_1, m_ann_2, … counted by this peer's posts_.
  post.id = "m_ann_" + std::to_string(++posts_);
  post.author = kAnn;
  post.ts = chat::unix_seconds();
  post.text = said->text;
  // The person posts; the chat only hosts the post.
  WritingAs as(doc_, person());
  if (auto done = chat::apply_action(doc_, post); !done) {
    // The rollback drops whatever the refused action left uncommitted. True is still returned
    // because the line was the chat's.
    doc_.rollback();
    std::fprintf(stderr, "kelp-room: the chat refused a post: %s\n", done.error().message.c_str());
    return true;
  }
  // The post reaches the others only through this commit and share.
  commit_and_share(send);
  return true;
}

}  // namespace kelp_room
