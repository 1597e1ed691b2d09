/*
 * Tests classification against loopback look-alikes, the on-this-machine check by both schemes,
 * the three endpoint forms and trailing-slash trimming, each as a table of inputs and expected
 * results.
 */
#include "runtime/model/base_url.h"

#include <gtest/gtest.h>

#include <utility>

namespace kelp::model {
namespace {

TEST(BaseUrl, OnlyTlsOrThisMachineMayCarryAKey) {
  struct Case {
    const char* url;
    BaseUrlKind kind;
  };
  const Case cases[] = {
      {"https://api.example.com", BaseUrlKind::kHttps},
      {"HTTPS://api.example.com/v", BaseUrlKind::kHttps},
      {"https://", BaseUrlKind::kRefused},
      {"http://127.0.0.1", BaseUrlKind::kLoopbackHttp},
      {"http://127.255.3.4:8080/x", BaseUrlKind::kLoopbackHttp},
      {"http://localhost:11434", BaseUrlKind::kLoopbackHttp},
      {"http://LocalHost/", BaseUrlKind::kLoopbackHttp},
      {"http://[::1]:8080", BaseUrlKind::kLoopbackHttp},
      {"http://user:pw@127.0.0.1:80", BaseUrlKind::kLoopbackHttp},
      {"http://api.example.com", BaseUrlKind::kRefused},
      {"http://128.0.0.1", BaseUrlKind::kRefused},
      {"http://10.0.0.1", BaseUrlKind::kRefused},
      {"http://[::2]", BaseUrlKind::kRefused},
      {"http://localhost.example.com", BaseUrlKind::kRefused},
      {"http://127.0.0.1.example.com", BaseUrlKind::kRefused},
      {"http://127.0.0.1@example.com", BaseUrlKind::kRefused},
      {"http://example.com/?@127.0.0.1", BaseUrlKind::kRefused},
      {"ftp://127.0.0.1", BaseUrlKind::kRefused},
      {"127.0.0.1", BaseUrlKind::kRefused},
      {"", BaseUrlKind::kRefused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_base_url(c.url), c.kind) << c.url;
  }
}

TEST(BaseUrl, ServersOnThisMachineAreKnownByEitherScheme) {
  for (const char* url : {"http://127.0.0.1:8080/v1", "https://localhost", "HTTP://[::1]:80"}) {
    EXPECT_TRUE(base_url_on_this_machine(url)) << url;
  }
  for (const char* url : {"https://api.example.com", "http://127.0.0.1.example.com",
                          "http://127.0.0.1@example.com", "ftp://127.0.0.1", ""}) {
    EXPECT_FALSE(base_url_on_this_machine(url)) << url;
  }
}

TEST(BaseUrl, ChatCompletionsAreAskedWhereTheBaseUrlPoints) {
  // "/v1/" is trimmed to "/v1" and gets only "/chat/completions"; "/openai" gets the full
  // "/v1/chat/completions".
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.com", "https://api.example.com/v1/chat/completions"},
      {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1/chat/completions"},
      {"http://localhost:11434/v1/", "http://localhost:11434/v1/chat/completions"},
      {"https://h/api/v2/chat/completions", "https://h/api/v2/chat/completions"},
      {"https://h/openai", "https://h/openai/v1/chat/completions"},
  };
  for (const auto& [base, endpoint] : cases) EXPECT_EQ(chat_completions_endpoint(base), endpoint);
}

TEST(BaseUrl, TrailingSlashesAreTrimmed) {
  EXPECT_EQ(trim_base_url("https://h/"), "https://h");
  // Every trailing slash goes, not only the last, so "/v1//" becomes "/v1".
  EXPECT_EQ(trim_base_url("https://h/v1//"), "https://h/v1");
  EXPECT_EQ(trim_base_url("https://h"), "https://h");
}

}  // namespace
}  // namespace kelp::model
