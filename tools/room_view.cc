/*
 * Keeps a room's browser-facing state under one mutex: writers replace JSON parts or append log
 * lines, each real change bumps the version and wakes waiters, and readers snapshot it or block in
 * wait_past until the version passes what they saw.
 */
#include "tools/room_view.h"

namespace kelp_room {

void RoomView::changed() {
  ++version_;
  moved_.notify_all();
}

void RoomView::set(const std::string& part, nlohmann::json value) {
  std::lock_guard lock(mu_);
  auto& slot = parts_[part];
  // An equal value returns early, with no version bump and no wakeup.
  if (slot == value) return;
  slot = std::move(value);
  changed();
}

void RoomView::log(std::string line) {
  std::lock_guard lock(mu_);
  log_.push_back(std::move(line));
  while (log_.size() > kMaxLogLines) log_.pop_front();
  changed();
}

void RoomView::put_blob(const std::string& hash, std::string bytes) {
  std::lock_guard lock(mu_);
  // A repeated hash keeps its first bytes, and blobs bump no version.
  blobs_.try_emplace(hash, std::move(bytes));
}

std::optional<std::string> RoomView::blob(const std::string& hash) const {
  std::lock_guard lock(mu_);
  auto it = blobs_.find(hash);
  if (it == blobs_.end()) return std::nullopt;
  return it->second;
}

bool RoomView::has(const std::string& part) const {
  std::lock_guard lock(mu_);
  return parts_.contains(part);
}

nlohmann::json RoomView::state() const {
  std::lock_guard lock(mu_);
  nlohmann::json out = nlohmann::json::object();
  for (const auto& part : {"document", "participants", "activity", "runs", "chat", "photos"}) {
    auto it = parts_.find(part);
    // A part never set shows as JSON null.
    out[part] = it == parts_.end() ? nlohmann::json() : it->second;
  }
  out["log"] = nlohmann::json(std::vector<std::string>(log_.begin(), log_.end()));
  out["version"] = version_;
  return out;
}

std::uint64_t RoomView::version() const {
  std::lock_guard lock(mu_);
  return version_;
}

std::uint64_t RoomView::wait_past(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Returns at once if the version has already passed seen or the view is closed; otherwise,
  // whatever ends the wait, the current version comes back.
  moved_.wait_for(lock, timeout, [&] { return closed_ || version_ > seen; });
  return version_;
}

void RoomView::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  moved_.notify_all();
}

bool RoomView::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool RoomView::post_paragraph(std::string text) {
  std::lock_guard lock(mu_);
  if (paragraphs_.size() >= kMaxWaitingParagraphs) return false;
  paragraphs_.push_back(std::move(text));
  return true;
}

std::vector<std::string> RoomView::take_paragraphs() {
  std::lock_guard lock(mu_);
  return std::exchange(paragraphs_, {});
}

}  // namespace kelp_room
