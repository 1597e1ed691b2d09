/*
 * Tests the agent's room replicas and what sits next to them: application claims, payload refusal,
 * addressed instructions, loading and merging whole documents, routing incremental changes, agent
 * actor names, the open offers in the catalogue, and answers to state requests. Writer builds a
 * peer's one-paragraph word-processor document, and chat_document builds a document the chat
 * application claims. Each RoomReplicas test first passes a Writer's bytes through receive_whole,
 * so that a main replica exists before other documents or changes arrive.
 */
#include "apps/agent/src/replicas.h"

#include <gtest/gtest.h>

#include "apps/agent/src/catalogue.h"
#include "apps/agent/src/instruction.h"
#include "apps/agent/src/session_options.h"
#include "apps/agent/src/test_rig.h"
#include "runtime/actions/registry.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"

namespace kelp_agent {
namespace {

// A word-processor document with one paragraph, as a peer would hold it.
struct Writer {
  // The peer writes as "ann". actor_named does not match that to "Claude", so its changes count as
  // a peer's and not the agent's.
  crdt::Document doc{crdt::ActorId::from_string("ann")};
  folio::model::Handles h;
  explicit Writer(const std::string& paragraph) {
    // create returns the handles that DocMut below needs, so the schema must exist before any
    // block is inserted.
    h = folio::model::create(doc).value();
    folio::history::commit_schema(doc);
    folio::DocMut mut(doc, h);
    auto ids = folio::seeded_id_gen(doc);
    // value() assumes the insert succeeds. The new block's id is where splice_text puts the
    // paragraph, at offset 0 and replacing nothing.
    auto id = mut.insert_block(std::nullopt, "paragraph", ids).value();
    (void)mut.splice_text(id, 0, 0, paragraph);
    // The commit closes the edits into a change, so save() carries the paragraph.
    doc.commit();
  }
  // Each call saves the whole document, which is the form receive_whole takes.
  crdt::Bytes save() { return doc.save(); }
};

// ClaimTests shows that a root "seeded" set to boolean true is what makes so.kelp.chat claim a
// document.
crdt::Bytes chat_document() {
  crdt::Document doc(crdt::ActorId::from_string("chat-app"));
  (void)doc.put(crdt::kRoot, "seeded", true);
  doc.commit();
  return doc.save();
}

// Every action and operation kind that the room's applications register must refuse an unknown
// variant. The error code is kelp.invalid_action, and the message begins with the kind, e.g.
// "chat.action: ".
TEST(AppTable, APayloadOfNoKnownShapeIsRefusedNamingItsKind) {
  auto registry = kelp_actions::registry::ActionRegistry::new_registry();
  // Registering every application is what lets find return an entry for all six kinds below.
  for (const auto& app : testing::room_applications()) app.register_kinds(registry);
  for (const char* kind : {"word-processor.action", "word-processor.operation", "chat.action",
                           "chat.operation", "photos.action", "photos.operation"}) {
    const auto* entry = registry.find(kind);
    ASSERT_NE(entry, nullptr) << kind;
    auto refused = entry->encode(nlohmann::json::parse(R"({"NoSuchVariant":{"x":1}})"));
    ASSERT_FALSE(refused) << kind;
    EXPECT_EQ(refused.error().code, "kelp.invalid_action") << kind;
    EXPECT_TRUE(refused.error().message.starts_with(std::string(kind) + ": "))
        << refused.error().message;
  }
}

// Claims depend on the value's type as well as its key: "seeded" as the string "true" or as the
// integer 1 claims nothing. When a document carries both chat and folio marks, chat wins.
TEST(AppTable, ClaimTests) {
  struct Case {
    const char* what;
    std::function<void(crdt::Document&)> build;
    const char* app;  // nullptr: nobody claims it
  };
  const Case cases[] = {
      {"seeded chat", [](crdt::Document& d) { (void)d.put(crdt::kRoot, "seeded", true); }, "so.kelp.chat"},
      {"seeded as text", [](crdt::Document& d) { (void)d.put(crdt::kRoot, "seeded", std::string("true")); }, nullptr},
      {"seeded as 1", [](crdt::Document& d) { (void)d.put(crdt::kRoot, "seeded", std::int64_t{1}); }, nullptr},
      {"photos editor state", [](crdt::Document& d) { (void)d.put_object(crdt::kRoot, "photos_edits", crdt::ObjType::kMap); }, "so.kelp.photos"},
      {"legacy photos edits", [](crdt::Document& d) { (void)d.put(crdt::kRoot, "edits", std::string("{}")); }, "so.kelp.photos"},
      {"folio schema", [](crdt::Document& d) { (void)folio::model::create(d); }, "so.kelp.word-processor"},
      {"folio and seeded: chat is tried first",
       [](crdt::Document& d) { (void)folio::model::create(d); (void)d.put(crdt::kRoot, "seeded", true); }, "so.kelp.chat"},
      {"nothing", [](crdt::Document& d) { (void)d.put(crdt::kRoot, "x", true); }, nullptr},
  };
  // Each case builds a fresh, empty document, so no case's keys leak into the next.
  for (const auto& c : cases) {
    crdt::Document doc;
    c.build(doc);
    const auto* app = kelp_actions::application::claiming(testing::room_applications(), doc);
    // Both sides map null to "nobody", so a mismatch prints as two readable ids.
    EXPECT_EQ(app ? app->id : "nobody", c.app ? c.app : "nobody") << c.what;
  }
  const auto& apps = testing::room_applications();
  // by_id finds an application by id and gives nullptr for an unknown id such as "nope".
  EXPECT_EQ(kelp_actions::application::by_id(apps, "so.kelp.photos")->noun, "the photo editor");
  EXPECT_EQ(kelp_actions::application::by_id(apps, "so.kelp.chat")->ns, "chat");
  EXPECT_EQ(kelp_actions::application::by_id(apps, "nope"), nullptr);
}

// The name must be followed directly by a colon, in any letter case and after leading white space.
// The rest is trimmed and lowercased, so "CLAUDE: Insert a table" gives "insert a table".
// "Claude:" gives an empty instruction rather than none. A space before the colon, or a comma
// instead of it, gives none.
TEST(Instructions, AddressedParagraphs) {
  EXPECT_EQ(addressed_instruction("CLAUDE: Insert a table", "Claude"), "insert a table");
  EXPECT_EQ(addressed_instruction("  claude:   x  ", "Claude"), "x");
  EXPECT_EQ(addressed_instruction("Claude:", "Claude"), "");
  EXPECT_FALSE(addressed_instruction("Claude : insert a table", "Claude"));
  EXPECT_FALSE(addressed_instruction("Claude, insert a table", "Claude"));
  // Unicode white space and letter case, for the name and the text alike.
  const struct {
    const char* paragraph;
    const char* name;
    std::optional<std::string> instruction;
  } cases[] = {
      {"\u00A0Claude: insert a table", "Claude", "insert a table"},
      {"\u2003Claude:\u00A0Insert a table\u3000", "Claude", "insert a table"},
      {"\u00C9MILE: Add a caption", "\u00C9mile", "add a caption"},
      {"\u00E9mile: add a caption", "\u00C9mile", "add a caption"},
      {"EMILE: add a caption", "\u00C9mile", std::nullopt},
      {"\u00C9mile\u00A0: add a caption", "\u00C9mile", std::nullopt},
  };
  // Case folding keeps accents: "EMILE" does not match "Émile", but "ÉMILE" and "émile" do. A
  // non-breaking space before the colon refuses the same way an ordinary space does.
  for (const auto& c : cases) EXPECT_EQ(addressed_instruction(c.paragraph, c.name), c.instruction) << c.paragraph;
  auto found = instruction_in("p", "paragraph", "\u00A0\u00C9MILE: Call it \u201CQ3\u201D", 0, "\u00C9mile");
  // instruction_in runs the same match on a block's text and keeps two forms of what follows the
  // name.
  ASSERT_TRUE(found);
  // as_written keeps the writer's letter case and curly quotes, while text is the lowercased form.
  EXPECT_EQ(found->as_written, "Call it \u201CQ3\u201D");
  EXPECT_EQ(found->text, "call it \u201Cq3\u201D");
}

TEST(RoomReplicas, WholeDocumentsCreateMergeAndReplace) {
  Writer plain("just notes");
  RoomReplicas room(testing::room_applications(), "Claude", "0a1b2c3d");
  // The first whole document creates the main replica, so the result is true.
  EXPECT_TRUE(room.receive_whole(plain.save()).value());
  ASSERT_TRUE(room.main());
  // The main replica's actor is the name, "#" and the suffix, with no kind part.
  EXPECT_EQ(room.main()->actor, crdt::ActorId::from_string("Claude#0a1b2c3d"));
  // The same bytes again merge without moving any heads, so the result is false.
  EXPECT_FALSE(room.receive_whole(plain.save()).value()) << "nothing new";
  // Creating the replica moved its incremental-save mark past the loaded content, so nothing of
  // the peer's waits to be sent as the agent's own.
  EXPECT_TRUE(room.main()->document.save_incremental().empty());

  // A second document of another history that addresses the agent replaces one that does not.
  Writer addressed("Claude: make a table");
  // This document has another history and addresses the agent, while the current main does not, so
  // it replaces the main replica.
  EXPECT_TRUE(room.receive_whole(addressed.save()).value());
  EXPECT_EQ(room.main()->document.heads(), addressed.doc.heads());
  // The reverse does not happen: the plain document is held as another document instead.
  EXPECT_FALSE(room.receive_whole(plain.save()).value());
  EXPECT_EQ(room.main()->document.heads(), addressed.doc.heads());
  EXPECT_TRUE(room.others().contains("word-processor"));

  // A peer's later state merges in and reports a change; the peer's changes are not ours to send.
  folio::DocMut mut(addressed.doc, addressed.h);
  auto ids = folio::seeded_id_gen(addressed.doc);
  ASSERT_TRUE(mut.insert_block(std::nullopt, "paragraph", ids));
  addressed.doc.commit();
  // The peer's new paragraph merges into the same history and moves the main replica's heads, so
  // the result is true.
  EXPECT_TRUE(room.receive_whole(addressed.save()).value());
  // The merged peer changes are not left pending in the replica's incremental save.
  EXPECT_TRUE(room.main()->document.save_incremental().empty());
}

TEST(RoomReplicas, OtherApplicationsAndIncrementalChanges) {
  RoomReplicas room(testing::room_applications(), "Claude", "0a1b2c3d");
  Writer writer("hello");
  ASSERT_TRUE(room.receive_whole(writer.save()));
  const auto chat_bytes = chat_document();
  // The chat document does not touch the main replica, so the result is false. It becomes
  // others["chat"], and route 6 is remembered as the place where the agent's own chat changes go.
  EXPECT_FALSE(room.receive_whole(chat_bytes, 6).value());
  ASSERT_TRUE(room.others().contains("chat"));
  EXPECT_EQ(room.others().at("chat").route, 6u) << "where the agent's own chat changes go";
  // Replicas of other applications put the kind between the name and the suffix.
  EXPECT_EQ(room.others().at("chat").actor, crdt::ActorId::from_string("Claude#chat#0a1b2c3d"));
  // Bytes that do not load give a false value here, not an error.
  EXPECT_FALSE(room.receive_whole(crdt::as_bytes("garbage")).value());

  // A chat change whose dependencies only the chat replica has goes there only, whether its
  // dependencies travel as hashes or (compact) as prefixes only a holder resolves.
  auto chat = crdt::Document::load(crdt::ByteView(chat_bytes)).value();
  chat.set_actor(crdt::ActorId::from_string("bob"));
  (void)chat.save_incremental();
  for (const auto form : {crdt::IncrementForm::kCanonical, crdt::IncrementForm::kCompact}) {
    SCOPED_TRACE(form == crdt::IncrementForm::kCompact ? "compact" : "canonical");
    ASSERT_TRUE(chat.put(crdt::kRoot, "topic", std::string("lunch")));
    chat.commit();
    const auto change = chat.save_incremental(form);
    const auto main_heads = room.main()->document.heads();
    // The change's dependency exists only in the chat replica, so only that replica takes it.
    EXPECT_EQ(room.receive_incremental(change), ChangeFate::kTaken);
    // The main replica's heads are unchanged, which shows the change was not applied there as
    // well.
    EXPECT_EQ(room.main()->document.heads(), main_heads);
    EXPECT_EQ(room.others().at("chat").document.heads(), chat.heads());
    // A second delivery of the same change finds it already held.
    EXPECT_EQ(room.receive_incremental(change), ChangeFate::kHeld) << "delivered twice";
  }
  // Short byte strings that do not parse as a change come back as kUnusable, not kGap.
  EXPECT_EQ(room.receive_incremental(crdt::as_bytes("KC")), ChangeFate::kUnusable);
  EXPECT_EQ(room.receive_incremental(crdt::as_bytes("KD")), ChangeFate::kUnusable);
}

TEST(RoomReplicas, ChangesThatFitNoReplicaAreGaps) {
  RoomReplicas room(testing::room_applications(), "Claude", "0a1b2c3d");
  Writer writer("hello");
  ASSERT_TRUE(room.receive_whole(writer.save()));
  const auto heads = room.main()->document.heads();

  // The first changes of a document nobody here holds depend on nothing: they start another
  // document and must not be taken into the word processor's.
  crdt::Document fresh(crdt::ActorId::from_string("newcomer"));
  // A photos-shaped document that the room does not hold.
  ASSERT_TRUE(fresh.put_object(crdt::kRoot, "photos_edits", crdt::ObjType::kMap));
  fresh.commit();
  // Its first change has no dependencies, so no replica takes it.
  EXPECT_EQ(room.receive_incremental(fresh.save_incremental()), ChangeFate::kGap);

  // A change whose predecessor was missed cannot apply until the room's state fills the gap.
  folio::DocMut mut(writer.doc, writer.h);
  auto ids = folio::seeded_id_gen(writer.doc);
  ASSERT_TRUE(mut.insert_block(std::nullopt, "paragraph", ids));
  writer.doc.commit();
  (void)writer.doc.save_incremental();  // missed by the agent
  // The heads just after the missed change, so save_since below starts after it.
  const auto since = writer.doc.heads();
  ASSERT_TRUE(mut.insert_block(std::nullopt, "paragraph", ids));
  writer.doc.commit();
  // This change depends on the missed one, which no replica holds, so it is a gap.
  EXPECT_EQ(room.receive_incremental(writer.doc.save_incremental()), ChangeFate::kGap);
  // The canonical save_since form of the same change is also a gap.
  EXPECT_EQ(room.receive_incremental(writer.doc.save_since(since)), ChangeFate::kGap)
      << "canonical";
  // Neither attempt altered the main replica.
  EXPECT_EQ(room.main()->document.heads(), heads);
  // The whole document brings in the missed change and the later one together, so the main replica
  // catches up to the writer's heads.
  EXPECT_TRUE(room.receive_whole(writer.save()).value()) << "the room's state heals it";
  EXPECT_EQ(room.main()->document.heads(), writer.doc.heads());
}

TEST(AgentActors, EachProcessWritesAsItsOwnActorNamedForTheAgent) {
  // With no kind, the actor is the name, "#" and the suffix.
  EXPECT_EQ(agent_actor("Claude", "0a1b2c3d"), "Claude#0a1b2c3d");
  EXPECT_EQ(agent_actor("Claude", "0a1b2c3d", "chat"), "Claude#chat#0a1b2c3d");
  const struct {
    const char* actor;
    bool named;
  } cases[] = {{"Claude#0a1b2c3d", true}, {"Claude#chat#0a1b2c3d", true}, {"Claude", true},
               {"Claudette#1", false},    {"Clau", false},              {"ann", false}};
  // A match needs the exact name or the name followed by "#". "Claudette#1" and "Clau" fail even
  // though they share a prefix with "Claude".
  for (const auto& c : cases) {
    EXPECT_EQ(actor_named(crdt::ActorId::from_string(c.actor), "Claude"), c.named) << c.actor;
  }
  // Two calls give different eight-character suffixes.
  const auto a = random_actor_suffix(), b = random_actor_suffix();
  EXPECT_EQ(a.size(), 8u);
  EXPECT_NE(a, b);
}

TEST(RoomReplicas, OnlyApplicationsNotInTheRoomAreOfferedToOpen) {
  RoomReplicas room(testing::room_applications(), "Claude", "0a1b2c3d");
  Writer writer("hello");
  ASSERT_TRUE(room.receive_whole(writer.save()));
  ASSERT_TRUE(room.receive_whole(chat_document()));
  std::set<std::string> ids;
  // The catalogue is built with the word-processor's permissions for "Claude" and a default caret.
  // Only entry ids are compared.
  for (const auto& e : local_catalogue(room, agent_permissions("Claude", "so.kelp.word-processor"), Caret{})) {
    ids.insert(e.id());
  }
  // The chat replica exists, so chat is not offered to open.
  EXPECT_FALSE(ids.contains("chat.app#open")) << "the conversation is already here";
  EXPECT_FALSE(ids.contains("word-processor.app#open"));
  // No photos replica is held, so photos is the one application offered.
  EXPECT_TRUE(ids.contains("photos.app#open"));
}

TEST(RoomReplicas, StateRequestsAreAnsweredFromTheRightReplica) {
  RoomReplicas room(testing::room_applications(), "Claude", "0a1b2c3d");
  Writer writer("hello");
  ASSERT_TRUE(room.receive_whole(writer.save()));
  ASSERT_TRUE(room.receive_whole(chat_document()));
  const std::optional<std::string> record = "file:/w/brief.docx";
  // Asking for the session's own application and record is answered from the main replica, to the
  // whole room.
  auto own = room.answer_state_request("so.kelp.word-processor", record, 9, "so.kelp.word-processor", record);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->broadcast);
  // The same application with no record does not match the session's record, so there is no
  // answer.
  EXPECT_FALSE(room.answer_state_request("so.kelp.word-processor", std::nullopt, 9,
                                         "so.kelp.word-processor", record))
      << "another record is not this document";
  // The chat replica is held among the others, so it answers, but only to the asker's route 9.
  auto chat = room.answer_state_request("so.kelp.chat", std::nullopt, 9, "so.kelp.word-processor", record);
  ASSERT_TRUE(chat);
  EXPECT_FALSE(chat->broadcast);
  EXPECT_EQ(chat->route, 9u);
  // No photos replica is held, so there is nothing to answer with.
  EXPECT_FALSE(room.answer_state_request("so.kelp.photos", std::nullopt, 9, "so.kelp.word-processor", record));
}

}  // namespace
}  // namespace kelp_agent
