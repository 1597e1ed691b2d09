/*
 * Checks the debug rendering against written expectations: escaping in quoted text, integer and
 * floating number forms, lists, optionals, records and tuples. It then checks each contract enum
 * and variant, including the defaults of Contract.
 */
#include "runtime/actions/debug.h"

#include <gtest/gtest.h>

#include "runtime/actions/contract.h"

namespace kelp_actions {
namespace {

TEST(DebugRendering, ValuesInTheirWrittenForm) {
  struct Case {
    std::string rendered;
    std::string expected;
  };
  const Case cases[] = {
      {debug::quote("plain"), "\"plain\""},
      {debug::quote("say \"hi\" \\ now\n\t"), "\"say \\\"hi\\\" \\\\ now\\n\\t\""},
      {debug::quote(std::string("\x01", 1)), "\"\\u{1}\""},
      {debug::boolean(true), "true"},
      {debug::number(42), "42"},
      {debug::number(-7LL), "-7"},
      {debug::number(2.5), "2.5"},
      {debug::number(3.0), "3.0"},
      {debug::list({}), "[]"},
      {debug::list({"1", "\"a\""}), "[1, \"a\"]"},
      {debug::optional(std::optional<int>(), [](int v) { return debug::number(v); }), "None"},
      {debug::optional(std::optional<int>(5), [](int v) { return debug::number(v); }), "Some(5)"},
      {debug::Record("Immediate").str(), "Immediate"},
      {debug::Record("Span").field("block", debug::quote("b1")).field("start", "0").str(),
       "Span { block: \"b1\", start: 0 }"},
      {debug::tuple("Str", {debug::quote("x")}), "Str(\"x\")"},
      {debug::tuple("Pair", {"1", "2"}), "Pair(1, 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

TEST(DebugRendering, ContractVariants) {
  EXPECT_EQ(render(Permission::kWrite), "Write");
  EXPECT_EQ(render(Risk::kDestructive), "Destructive");
  EXPECT_EQ(render(Retry::kRetryWithInvocationId), "RetryWithInvocationId");
  EXPECT_EQ(render(Confirmation{ConfirmNone{}}), "None");
  EXPECT_EQ(render(Confirmation{Confirm{}}), "Confirm");
  // The phrase's own quotes are escaped once by quote, and the result appears unchanged inside the
  // record's braces.
  EXPECT_EQ(render(Confirmation{ConfirmPhrase{"delete \"all\""}}),
            "Phrase { phrase: \"delete \\\"all\\\"\" }");
  EXPECT_EQ(render(Execution{Immediate{}}), "Immediate");
  EXPECT_EQ(render(Execution{Background{true}}), "Background { cancellable: true }");
  EXPECT_EQ(render(ResultKind{ResultResource{"kelp.content"}}),
            "Resource { resource_kind: \"kelp.content\" }");
  EXPECT_EQ(render(ResultKind{ResultJob{}}), "Job");
  // A default-constructed Contract renders as Write and AtMostOnce, matching its member
  // initialisers.
  const Contract defaults;
  EXPECT_EQ(render(defaults.permission), "Write");
  EXPECT_EQ(render(defaults.retry), "AtMostOnce");
}

}  // namespace
}  // namespace kelp_actions
