// What a room shows the people watching it in a browser: the hosted applications' state as JSON
// parts ("document", "participants", "activity", "runs", "chat", "photos"), a short log, the
// document's images, and the paragraphs visitors ask to add. The room's thread writes it; the
// web server's threads read it and wait for it to change. Every member is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelp_room {

class RoomView {
 public:
  // Lines kept in the log, and paragraphs waiting to be added.
  static constexpr std::size_t kMaxLogLines = 200;
  static constexpr std::size_t kMaxWaitingParagraphs = 64;

  // Replaces one part of the state; nothing changes (and nobody wakes) when it is the same.
  void set(const std::string& part, nlohmann::json value);
  void log(std::string line);
  void put_blob(const std::string& hash, std::string bytes);
  std::optional<std::string> blob(const std::string& hash) const;
  // Whether a part was ever set (a room without a document never sets "document").
  bool has(const std::string& part) const;

  // The whole state with its "version" and "log".
  nlohmann::json state() const;
  std::uint64_t version() const;
  // Waits until the version passes `seen`, `timeout` runs out or the view closes; the version.
  std::uint64_t wait_past(std::uint64_t seen, std::chrono::milliseconds timeout) const;
  // Wakes every waiter for good: the room is closing.
  void close();
  bool closed() const;

  // False when too many are already waiting.
  bool post_paragraph(std::string text);
  std::vector<std::string> take_paragraphs();

 private:
  void changed();  // with mu_ held

  mutable std::mutex mu_;
  mutable std::condition_variable moved_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
  std::map<std::string, nlohmann::json> parts_;
  std::deque<std::string> log_;
  std::map<std::string, std::string> blobs_;
  std::vector<std::string> paragraphs_;
};

}  // namespace kelp_room
