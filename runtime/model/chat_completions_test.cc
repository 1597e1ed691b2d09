/*
 * These tests fix the translation between the Messages shape and the chat-completions shape in
 * both directions. request_from_messages turns a Messages request into a chat-completions request
 * object, and answer_from_chat turns a chat-completions answer body, given as text, into a
 * Messages-shape object. Most tests are tables of cases whose expected output is the exact compact
 * dump() text, so key order and spacing count as well as values. Refused requests must fail with
 * kInvalidArgument and untranslatable answers with kMalformed, each with an exact message.
 */
#include "runtime/model/chat_completions.h"

#include <gtest/gtest.h>

#include <set>

namespace kelp::model::chat {
namespace {

using ojson = nlohmann::ordered_json;

TEST(ChatRequest, MessagesShapeTranslatesToChatCompletions) {
  // One translation case: `name` labels failures, `request` is the Messages input, and `chat` is
  // the exact text the translated object must dump to.
  struct Case {
    const char* name;
    const char* request;
    const char* chat;
  };
  // What the cases show: "system" becomes a leading system message; input_schema becomes
  // "parameters"; a bare tool keeps only its name; tool_use input becomes an "arguments" string
  // that keeps its key order ("z" before "a"); tool_results become role "tool" messages in order,
  // ahead of a user message with the remaining text; text blocks join with "\n"; an assistant with
  // only calls gets null content; a result without content gets ""; stop_sequences becomes "stop";
  // tool_choice "any" becomes "required".
  const Case cases[] = {
      {"discovery turn: system, tools, one user text",
       R"({"model":"m","max_tokens":1024,"system":"You edit documents.",
           "tools":[{"name":"list_actions","description":"List them.",
                     "input_schema":{"type":"object","properties":{}}},{"name":"bare"}],
           "messages":[{"role":"user","content":"Make a table."}]})",
       R"({"model":"m","max_tokens":1024,"messages":[{"role":"system","content":"You edit documents."},)"
       R"({"role":"user","content":"Make a table."}],"tools":[{"type":"function","function":)"
       R"({"name":"list_actions","description":"List them.","parameters":{"type":"object",)"
       R"("properties":{}}}},{"type":"function","function":{"name":"bare"}}]})"},
      {"tool round: calls out, results back in order before the text",
       R"({"model":"m","max_tokens":5,"messages":[
           {"role":"user","content":[{"type":"text","text":"Go."}]},
           {"role":"assistant","content":[{"type":"text","text":"Looking."},
              {"type":"tool_use","id":"t1","name":"read","input":{"z":1,"a":[true]}},
              {"type":"tool_use","id":"t2","name":"list","input":{}}]},
           {"role":"user","content":[
              {"type":"tool_result","tool_use_id":"t1","content":"para one"},
              {"type":"tool_result","tool_use_id":"t2","content":[{"type":"text","text":"a"},
                                                                  {"type":"text","text":"b"}]},
              {"type":"text","text":"Now plan."}]}]})",
       R"({"model":"m","max_tokens":5,"messages":[{"role":"user","content":"Go."},)"
       R"({"role":"assistant","content":"Looking.","tool_calls":[)"
       R"({"id":"t1","type":"function","function":{"name":"read","arguments":"{\"z\":1,\"a\":[true]}"}},)"
       R"({"id":"t2","type":"function","function":{"name":"list","arguments":"{}"}}]},)"
       R"({"role":"tool","tool_call_id":"t1","content":"para one"},)"
       R"({"role":"tool","tool_call_id":"t2","content":"a\nb"},)"
       R"({"role":"user","content":"Now plan."}]})"},
      {"assistant with only a tool call has null content; results without text add no user message",
       R"({"model":"m","max_tokens":5,"messages":[{"role":"user","content":"x"},
           {"role":"assistant","content":[{"type":"tool_use","id":"t","name":"n","input":{"k":"v"}}]},
           {"role":"user","content":[{"type":"tool_result","tool_use_id":"t"}]}]})",
       R"({"model":"m","max_tokens":5,"messages":[{"role":"user","content":"x"},)"
       R"({"role":"assistant","content":null,"tool_calls":[{"id":"t","type":"function",)"
       R"("function":{"name":"n","arguments":"{\"k\":\"v\"}"}}]},)"
       R"({"role":"tool","tool_call_id":"t","content":""}]})"},
      {"system blocks and user blocks join; options carried",
       R"({"model":"m","max_tokens":5,"temperature":0.5,"stop_sequences":["END"],
           "system":[{"type":"text","text":"One."},{"type":"text","text":"Two."}],
           "tool_choice":{"type":"any"},
           "messages":[{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},
                       {"role":"assistant","content":"plain"}]})",
       R"({"model":"m","max_tokens":5,"temperature":0.5,"stop":["END"],"messages":[)"
       R"({"role":"system","content":"One.\nTwo."},{"role":"user","content":"a\nb"},)"
       R"({"role":"assistant","content":"plain"}],"tool_choice":"required"})"},
      {"a named tool choice",
       R"({"model":"m","tool_choice":{"type":"tool","name":"plan"},"messages":[]})",
       R"({"model":"m","messages":[],"tool_choice":{"type":"function","function":{"name":"plan"}}})"},
  };
  // ASSERT_TRUE ends the whole test at the first case that fails to translate, printing its name
  // and the error message.
  for (const auto& c : cases) {
    auto chat = request_from_messages(ojson::parse(c.request));
    ASSERT_TRUE(chat) << c.name << ": " << chat.error().message();
    // dump() with no arguments is compact, so this comparison also checks key order: "tool_choice"
    // must come after "messages" and "tools".
    EXPECT_EQ(chat->dump(), c.chat) << c.name;
  }
}

// Every request here must be refused with kInvalidArgument and an exact message. Failures include:
// no "messages" key, an image block, a system role inside "messages", a tool_use lacking an id, a
// tool_result lacking tool_use_id, non-string text, and a tool without a name.
TEST(ChatRequest, ShapesTheFamilyCannotCarryAreRefused) {
  struct Case {
    const char* request;
    const char* message;
  };
  const Case cases[] = {
      {R"({"model":"m"})", "the chat-completions request cannot carry a request without messages"},
      {R"({"messages":[{"role":"user","content":[{"type":"image","source":{}}]}]})",
       "the chat-completions request cannot carry a user block of type \"image\""},
      {R"({"messages":[{"role":"system","content":"x"}]})",
       "the chat-completions request cannot carry a message whose role is not user or assistant"},
      {R"({"messages":[{"role":"assistant","content":[{"type":"tool_use","name":"n"}]}]})",
       "the chat-completions request cannot carry a tool_use without an id or name"},
      {R"({"messages":[{"role":"user","content":[{"type":"tool_result"}]}]})",
       "the chat-completions request cannot carry a tool_result without a tool_use_id"},
      {R"({"messages":[{"role":"user","content":[{"type":"text","text":7}]}]})",
       "the chat-completions request cannot carry a text block without text"},
      {R"({"messages":[],"tools":[{"description":"d"}]})",
       "the chat-completions request cannot carry a tool without a name"},
  };
  for (const auto& c : cases) {
    auto chat = request_from_messages(ojson::parse(c.request));
    // A request that translates when it should not ends the test, printed by its JSON text since
    // these cases have no names.
    ASSERT_FALSE(chat) << c.request;
    EXPECT_EQ(chat.error().code(), ErrorCode::kInvalidArgument);
    EXPECT_EQ(chat.error().message(), c.message);
  }
}

// Each case checks the finish_reason mapping: "tool_calls" becomes "tool_use", "stop" becomes
// "end_turn", "length" becomes "max_tokens" and "content_filter" becomes "refusal". Any other
// value passes through unchanged, and a missing value gives null.
TEST(ChatAnswer, ChatAnswersReadBackAsMessages) {
  struct Case {
    const char* name;
    const char* answer;
    const char* messages;
  };
  // Further rules these cases fix: a non-empty "refusal" forces "refusal" even when finish_reason
  // is "stop", while an empty one is ignored. Empty or null content adds no text block. Text parts
  // join with no separator ("ab", unlike "\n" on the request side), and parts of other types are
  // skipped. Input keys come out sorted ("at" before "text"). Object arguments are kept, and
  // empty, null or absent arguments become {}.
  const Case cases[] = {
      {"text and tool calls",
       R"({"choices":[{"message":{"role":"assistant","content":"On it.","tool_calls":[
           {"id":"c1","type":"function","function":{"name":"insert","arguments":"{\"text\":\"x\",\"at\":3}"}},
           {"id":"c2","type":"function","function":{"name":"noop","arguments":"{}"}}]},
           "finish_reason":"tool_calls"}]})",
       R"({"content":[{"type":"text","text":"On it."},)"
       R"({"type":"tool_use","id":"c1","name":"insert","input":{"at":3,"text":"x"}},)"
       R"({"type":"tool_use","id":"c2","name":"noop","input":{}}],"stop_reason":"tool_use"})"},
      {"text only", R"({"choices":[{"message":{"content":"Done."},"finish_reason":"stop"}]})",
       R"({"content":[{"type":"text","text":"Done."}],"stop_reason":"end_turn"})"},
      {"cut at the length",
       R"({"choices":[{"message":{"content":"Par"},"finish_reason":"length"}]})",
       R"({"content":[{"type":"text","text":"Par"}],"stop_reason":"max_tokens"})"},
      {"content filter",
       R"({"choices":[{"message":{"content":null},"finish_reason":"content_filter"}]})",
       R"({"content":[],"stop_reason":"refusal"})"},
      {"refusal field wins",
       R"({"choices":[{"message":{"content":null,"refusal":"I can't."},"finish_reason":"stop"}]})",
       R"({"content":[],"stop_reason":"refusal"})"},
      {"empty refusal is none",
       R"({"choices":[{"message":{"content":"ok","refusal":""},"finish_reason":"stop"}]})",
       R"({"content":[{"type":"text","text":"ok"}],"stop_reason":"end_turn"})"},
      {"other reasons pass through",
       R"({"choices":[{"message":{"content":""},"finish_reason":"eos"}]})",
       R"({"content":[],"stop_reason":"eos"})"},
      {"no reason", R"({"choices":[{"message":{"content":"a"}}]})",
       R"({"content":[{"type":"text","text":"a"}],"stop_reason":null})"},
      {"text parts", R"({"choices":[{"message":{"content":[{"type":"text","text":"a"},{"type":"x"},
           {"type":"text","text":"b"}]},"finish_reason":"stop"}]})",
       R"({"content":[{"type":"text","text":"ab"}],"stop_reason":"end_turn"})"},
      {"arguments as an object, empty, null or absent",
       R"({"choices":[{"message":{"tool_calls":[
           {"id":"c1","function":{"name":"a","arguments":{"x":1}}},
           {"id":"c2","function":{"name":"b","arguments":""}},
           {"id":"c3","function":{"name":"c","arguments":null}},
           {"id":"c4","function":{"name":"d"}}]},"finish_reason":"tool_calls"}]})",
       R"({"content":[{"type":"tool_use","id":"c1","name":"a","input":{"x":1}},)"
       R"({"type":"tool_use","id":"c2","name":"b","input":{}},)"
       R"({"type":"tool_use","id":"c3","name":"c","input":{}},)"
       R"({"type":"tool_use","id":"c4","name":"d","input":{}}],"stop_reason":"tool_use"})"},
  };
  for (const auto& c : cases) {
    // The answer is handed over as raw text, so answer_from_chat itself must report a body that
    // does not parse.
    auto messages = answer_from_chat(c.answer);
    ASSERT_TRUE(messages) << c.name << ": " << messages.error().message();
    EXPECT_EQ(messages->dump(), c.messages) << c.name;
  }
}

// A call without an id, or with an empty one, gets an id of its own, unlike any other call's.
TEST(ChatAnswer, CallsWithoutIdsGetIdsOfTheirOwn) {
  // The set spans both answers, so ids must differ across separate calls of answer_from_chat, not
  // just within one answer.
  std::set<std::string> ids;
  for (
      const char* answer :
      {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"a","arguments":"{}"}},
            {"id":"","function":{"name":"b","arguments":"{}"}}]}}]})",
       R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"c","arguments":"{}"}}]}}]})"}) {
    auto messages = answer_from_chat(answer);
    ASSERT_TRUE(messages) << messages.error().message();
    // These answers carry no text, so every block is a tool_use. at() throws if a block has no
    // "id", which would fail the test.
    for (const auto& block : (*messages)["content"]) {
      const auto id = block.at("id").get<std::string>();
      EXPECT_FALSE(id.empty());
      EXPECT_TRUE(ids.insert(id).second) << id << " given twice";
    }
  }
  // Three calls in all: the first answer has one with no id and one with an empty id, and the
  // second answer has one with no id.
  EXPECT_EQ(ids.size(), 3u);
}

// Each case must fail with kMalformed and an exact message. The checks run in this order: the body
// must parse (an empty body does not); "choices" must be a non-empty array (a top-level array
// counts as having none); the first choice needs an object "message"; "tool_calls" must be a list;
// each call needs a name; and its arguments must parse to an object.
TEST(ChatAnswer, UntranslatableAnswersAreMalformed) {
  struct Case {
    const char* answer;
    const char* message;
  };
  constexpr const char* kArgs = "the provider returned tool arguments that are not JSON";
  constexpr const char* kNotObject =
      "the provider returned tool arguments that are not a JSON object";
  // Wraps one or more tool call texts into an answer with one choice whose message holds only that
  // tool_calls list.
  const auto call = [](const char* rest) {
    return std::string(R"({"choices":[{"message":{"tool_calls":[)") + rest + "]}}]}";
  };
  const std::string not_json = call(R"({"id":"c","function":{"name":"n","arguments":"{oops"}})");
  const std::string array = call(R"({"id":"c","function":{"name":"n","arguments":"[1]"}})");
  // A number for arguments is neither a string nor an object. It gets the same not-an-object
  // message as the string "[1]", which parses to an array.
  const std::string number = call(R"({"id":"c","function":{"name":"n","arguments":7}})");
  const std::string no_name = call(R"({"id":"c","function":{"arguments":"{}"}})");
  const std::string no_function = call(R"({"id":"c"})");
  // The arguments string is 70 opening brackets and no closing ones, and the expected message is
  // the not-JSON one.
  const std::string deep =
      call((R"({"id":"c","function":{"name":"n","arguments":")" + std::string(70, '[') + R"("}})")
               .c_str());
  // The c_str() pointers point into the strings declared above, which outlive this array and the
  // loop that reads it.
  const Case cases[] = {
      {"not json", "the provider's answer is not JSON"},
      {"", "the provider's answer is not JSON"},
      {"[1,2]", "the provider's answer has no choices"},
      {"{}", "the provider's answer has no choices"},
      {R"({"choices":{}})", "the provider's answer has no choices"},
      {R"({"choices":[]})", "the provider's answer has no choices"},
      {R"({"choices":[1]})", "the provider's answer has no message"},
      {R"({"choices":[{"message":"hi"}]})", "the provider's answer has no message"},
      {R"({"choices":[{"message":{"tool_calls":{}}}]})",
       "the provider returned tool calls that are not a list"},
      {R"({"choices":[{"message":{"tool_calls":[7]}}]})",
       "the provider returned a tool call without a name"},
      {not_json.c_str(), kArgs},
      {array.c_str(), kNotObject},
      {number.c_str(), kNotObject},
      {deep.c_str(), kArgs},
      {no_name.c_str(), "the provider returned a tool call without a name"},
      {no_function.c_str(), "the provider returned a tool call without a name"},
  };
  for (const auto& c : cases) {
    auto messages = answer_from_chat(c.answer);
    // A call that unexpectedly succeeds ends the test. Failures print the answer text, since these
    // cases have no names.
    ASSERT_FALSE(messages) << c.answer;
    EXPECT_EQ(messages.error().code(), ErrorCode::kMalformed) << c.answer;
    EXPECT_EQ(messages.error().message(), c.message) << c.answer;
  }
}

}  // namespace
// The "model" named by the provider's answer must appear unchanged in the Messages-shape output.
TEST(ChatAnswer, TheModelThatAnsweredIsKept) {
  const auto out = answer_from_chat(
      R"({"model":"local-7b","choices":[{"message":{"role":"assistant","content":"ok"},)"
      R"("finish_reason":"stop"}]})");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ((*out)["model"], "local-7b");
}

}  // namespace kelp::model::chat
