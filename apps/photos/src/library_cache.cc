// The libraries last read, by the heads of the document they were read from. Heads are the
// hashes of the document's newest changes, and each change's hash covers its dependencies, so
// equal heads mean equal content whichever document object they come from: a hit is always the
// library `read_library` would give.
#include <algorithm>
#include <list>
#include <mutex>

#include "apps/photos/src/internal/library_root.h"
#include "apps/photos/src/library.h"

namespace photos::doc {

namespace {

constexpr std::size_t kKept = 4;

struct Entry {
  std::vector<crdt::ChangeHash> heads;
  std::shared_ptr<const PhotoLibrary> library;
};

struct Cache {
  std::mutex mutex;
  std::list<Entry> entries;  // most recently used first
};

Cache& cache() {
  static Cache instance;
  return instance;
}

}  // namespace

std::shared_ptr<const PhotoLibrary> shared_library(const crdt::Document& doc) {
  if (doc.pending_ops() != 0) {
    return std::make_shared<const PhotoLibrary>(internal::read_library(doc));
  }
  // Heads are listed in the order the changes arrived; one state reached two ways is one key.
  auto heads = doc.heads();
  std::ranges::sort(heads);
  auto& c = cache();
  {
    std::lock_guard lock(c.mutex);
    auto hit = std::ranges::find(c.entries, heads, &Entry::heads);
    if (hit != c.entries.end()) {
      c.entries.splice(c.entries.begin(), c.entries, hit);
      return hit->library;
    }
  }
  auto library = std::make_shared<const PhotoLibrary>(internal::read_library(doc));
  std::lock_guard lock(c.mutex);
  c.entries.push_front(Entry{std::move(heads), library});
  if (c.entries.size() > kKept) c.entries.pop_back();
  return library;
}

}  // namespace photos::doc
