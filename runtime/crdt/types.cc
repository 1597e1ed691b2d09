/*
 * Converts actor ids and change hashes to and from lower-case hexadecimal, and makes random
 * 16-byte actor ids from OpenSSL's generator. hex_of writes two digits per byte, high nibble
 * first. bytes_of_hex reads them back and accepts either case. Both from_hex functions go through
 * bytes_of_hex, and the hash version also requires exactly 32 bytes.
 */
#include "runtime/crdt/types.h"

#include <openssl/rand.h>

namespace crdt {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string hex_of(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // The high nibble indexes the digit table first, then the low one; byte 0xA7 becomes "a7".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Returns -1 for any character that is not a hex digit, which bytes_of_hex turns into kMalformed.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

kelp::Result<Bytes> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return kelp::fail(kelp::ErrorCode::kMalformed, "odd-length hex");
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return kelp::fail(kelp::ErrorCode::kMalformed, "not hexadecimal");
    // Example: "aF" gives hi 10 and lo 15, so 10 * 16 + 15 = 175.
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

ActorId ActorId::random() {
  ActorId id{Bytes(16)};
  RAND_bytes(id.bytes.data(), static_cast<int>(id.bytes.size()));
  return id;
}

kelp::Result<ActorId> ActorId::from_hex(std::string_view hex) {
  KELP_ASSIGN_OR_RETURN(auto bytes, bytes_of_hex(hex));
  return ActorId{std::move(bytes)};
}

std::string ActorId::to_hex() const { return hex_of(bytes); }

kelp::Result<ChangeHash> ChangeHash::from_hex(std::string_view hex) {
  KELP_ASSIGN_OR_RETURN(auto bytes, bytes_of_hex(hex));
  if (bytes.size() != 32) return kelp::fail(kelp::ErrorCode::kMalformed, "a change hash is 32 bytes");
  ChangeHash hash;
  std::copy(bytes.begin(), bytes.end(), hash.bytes.begin());
  return hash;
}

std::string ChangeHash::to_hex() const { return hex_of(bytes); }

}  // namespace crdt
