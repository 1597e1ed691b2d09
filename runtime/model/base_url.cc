/*
 * Classifies provider base URLs by scheme and host without any lookup. The host is cut out of the
 * text after the scheme, then compared with localhost or parsed as an IPv4 or IPv6 literal. The
 * endpoint helpers only trim and append text.
 */
#include "runtime/model/base_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace kelp::model {
namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // Each byte is cast to unsigned char before tolower, which tolower requires for bytes above 127.
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

bool equals_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_ci(a, b);
}

// The host of the authority after the scheme: without user information, port or brackets.
std::string_view host_of(std::string_view rest) {
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const auto at = authority.rfind('@');
  const std::string_view host_port =
      at == std::string_view::npos ? authority : authority.substr(at + 1);
  // "[::1]:8080" gives "::1"; an opening bracket without a closing one gives an empty host.
  if (host_port.starts_with('[')) {
    const auto close = host_port.find(']');
    if (close == std::string_view::npos) return {};
    return host_port.substr(1, close - 1);
  }
  return host_port.substr(0, host_port.find(':'));
}

bool is_loopback_host(std::string_view host) {
  if (equals_ci(host, "localhost") || equals_ci(host, "localhost.")) return true;
  const std::string text(host);
  std::array<unsigned char, 16> address{};
  // inet_pton returns 1 only for a complete literal, so "127.0.0.1.example.com" fails both parses
  // and is not loopback; any 127.x.y.z passes.
  if (inet_pton(AF_INET, text.c_str(), address.data()) == 1) return address[0] == 127;
  if (inet_pton(AF_INET6, text.c_str(), address.data()) == 1) {
    static constexpr std::array<unsigned char, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 1};
    return address == kLoopback6;
  }
  return false;
}

}  // namespace

BaseUrlKind classify_base_url(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  if (starts_with_ci(url, kHttps)) {
    return host_of(url.substr(kHttps.size())).empty() ? BaseUrlKind::kRefused : BaseUrlKind::kHttps;
  }
  if (starts_with_ci(url, kHttp) && is_loopback_host(host_of(url.substr(kHttp.size())))) {
    return BaseUrlKind::kLoopbackHttp;
  }
  return BaseUrlKind::kRefused;
}

bool base_url_on_this_machine(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (starts_with_ci(url, scheme)) return is_loopback_host(host_of(url.substr(scheme.size())));
  }
  return false;
}

std::string chat_completions_endpoint(std::string_view base_url) {
  const std::string url = trim_base_url(base_url);
  if (url.ends_with("/chat/completions")) return url;
  if (url.ends_with("/v1")) return url + "/chat/completions";
  return url + "/v1/chat/completions";
}

std::string trim_base_url(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace kelp::model
