// Two replicas of a photo library edit at once and exchange their changes, shuffled and
// duplicated, in both directions: both must load the same library, a save loaded again must too,
// and storing the loaded library must leave a document that loads as it. The seed is printed;
// PHOTOS_SEED replays one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>

#include "apps/photos/src/editor.h"
#include "apps/photos/src/test_document.h"
#include "runtime/crdt/test_delivery.h"

namespace photos {
namespace {

PhotoLibrary with_sorted_labels(PhotoLibrary library) {
  for (auto& p : library.photos) {
    std::ranges::sort(p.people);
    std::ranges::sort(p.tags);
  }
  return library;
}

// The content of a library without its orders: label lists are sets, and a photograph or album
// added again takes back the place it had before its removal.
PhotoLibrary content_of(PhotoLibrary library) {
  library = with_sorted_labels(std::move(library));
  std::ranges::sort(library.photos, {}, &LibraryPhoto::id);
  std::ranges::sort(library.albums, {}, &Album::id);
  return library;
}

class RandomEditor {
 public:
  RandomEditor(const crdt::Bytes& base, const char* actor, std::uint32_t seed)
      : doc_(crdt::Document::load(crdt::ByteView(base)).value()), rng_(seed) {
    doc_.set_actor(crdt::ActorId::from_string(actor));
    (void)doc_.save_incremental();
  }

  crdt::Document& doc() { return doc_; }

  // One random edit of the library, stored and committed; its change joins the outbox. The
  // replica then loads what it stored.
  void step() {
    auto library = doc::load_library(doc_);
    edit(library);
    ASSERT_TRUE(doc::store_library(doc_, library));
    doc_.commit();
    // Delivered shuffled: in the form a replica keeps until the changes before it arrive.
    auto bytes = doc_.save_incremental(crdt::IncrementForm::kCanonical);
    if (!bytes.empty()) outbox_.push_back(std::move(bytes));
    EXPECT_EQ(content_of(doc::load_library(doc_)), content_of(library));
  }

  std::vector<crdt::Bytes> take_outbox() { return std::exchange(outbox_, {}); }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  template <typename T, std::size_t N>
  const T& one_of(const std::array<T, N>& items) {
    return items[pick(N)];
  }
  std::string name() { return one_of(std::array<std::string, 5>{"a", "b", "c", "d", "e"}); }
  std::string label() { return one_of(std::array<std::string, 4>{"Anna", "Ben", "beach", "sea"}); }

  static void toggle(std::vector<std::string>& labels, const std::string& label) {
    const auto it = std::ranges::find(labels, label);
    if (it == labels.end()) {
      labels.push_back(label);
    } else {
      labels.erase(it);
    }
  }

  // An analysis in the form the library reads back: each component that has content carries its own
  // provenance, and the whole provenance is the vision component's, else the OCR component's.
  ImageAnalysis analysis() {
    ImageAnalysis a;
    a.provenance.source = "user";
    if (pick(2)) {
      a.ocr_text = "STOP";
      a.ocr_provenance = AnalysisProvenance{"local-ocr"};
      a.provenance = *a.ocr_provenance;
    }
    if (pick(2)) {
      a.description = "a " + label();
      if (pick(2)) a.pets = {"dog"};
      a.vision_provenance = AnalysisProvenance{"local-vision", pick(2) ? "x" : "y"};
      a.provenance = *a.vision_provenance;
    }
    return a;
  }

  void edit_photo(LibraryPhoto& p) {
    switch (pick(7)) {
      case 0:
        p.favorite = !p.favorite;
        break;
      case 1:
        toggle(p.tags, label());
        break;
      case 2:
        toggle(p.people, label());
        break;
      case 3:
        p.location = pick(2) ? std::nullopt
                             : std::optional(PhotoLocation{double(pick(90)), 1.5, "here", {}});
        break;
      case 4:
        p.analysis = pick(3) ? std::optional(analysis()) : std::nullopt;
        break;
      case 5:
        p.folder = pick(2) ? std::nullopt : std::optional(label());
        break;
      default:
        p.captured_at = "2024-01-0" + std::to_string(1 + pick(9)) + "T00:00:00Z";
    }
  }

  void edit_album(PhotoLibrary& library) {
    const auto id = "photos.album:" + name();
    const auto it = std::ranges::find(library.albums, id, &Album::id);
    if (it == library.albums.end()) {
      library.albums.push_back(Album{id, "Album " + name(), {}});
    } else if (pick(4) == 0) {
      library.albums.erase(it);
    } else if (!library.photos.empty()) {
      toggle(it->photo_ids, library.photos[pick(library.photos.size())].id);
    }
  }

  void edit(PhotoLibrary& library) {
    const auto p = testing::photo(name());
    const auto it = std::ranges::find(library.photos, p.id, &LibraryPhoto::id);
    switch (pick(6)) {
      case 0:
        if (it == library.photos.end()) {
          library.photos.push_back(p);
          if (pick(2)) edit_photo(library.photos.back());
        }
        break;
      case 1:
        if (it != library.photos.end()) library.photos.erase(it);
        for (auto& album : library.albums) std::erase(album.photo_ids, p.id);
        break;
      case 2:
        edit_album(library);
        break;
      default:
        if (it != library.photos.end()) edit_photo(*it);
    }
  }

  crdt::Document doc_;
  std::mt19937 rng_;
  std::vector<crdt::Bytes> outbox_;
};

// A base document: with a stored library root, or (every other seed) with editor state only,
// so that both replicas create a library root at once.
crdt::Bytes base_document(bool with_root) {
  testing::Replica base("base");
  EXPECT_TRUE(doc::seed_photos_document(base.doc, std::nullopt));
  base.doc.commit();
  if (with_root) base.store(PhotoLibrary{{testing::photo("a")}, {}});
  return base.doc.save();
}

TEST(PhotoLibraryConvergence, TwoReplicasEditingAtOnceLoadTheSame) {
  const auto* env = std::getenv("PHOTOS_SEED");
  const std::uint32_t first = env ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10)) : 1;
  const std::uint32_t runs = env ? 1 : 100;
  for (std::uint32_t seed = first; seed < first + runs; ++seed) {
    SCOPED_TRACE("PHOTOS_SEED=" + std::to_string(seed));
    const auto base = base_document(seed % 2 == 1);
    RandomEditor a(base, "a", seed), b(base, "b", seed * 7919u + 1u);
    std::mt19937 rng(seed);
    for (int round = 0; round < 5; ++round) {
      for (int i = 0; i < 6; ++i) {
        a.step();
        b.step();
      }
      if (round % 2 == 0) {
        crdt::testing::deliver_shuffled(a.take_outbox(), b.doc(), rng);
        crdt::testing::deliver_shuffled(b.take_outbox(), a.doc(), rng);
      } else {
        crdt::testing::deliver_shuffled(b.take_outbox(), a.doc(), rng);
        crdt::testing::deliver_shuffled(a.take_outbox(), b.doc(), rng);
      }
      const auto loaded = doc::load_library(a.doc());
      ASSERT_EQ(loaded, doc::load_library(b.doc())) << "round " << round;
      ASSERT_EQ(doc::load_library(crdt::Document::load(crdt::ByteView(a.doc().save())).value()),
                loaded);
      // Storing what was loaded changes nothing a reader sees. Roots created at once merge their
      // labels in arrival order, and the consolidated root reads them back in byte order: the
      // labels are compared as sets, everything else in order.
      ASSERT_TRUE(doc::store_library(a.doc(), loaded));
      EXPECT_EQ(with_sorted_labels(doc::load_library(a.doc())), with_sorted_labels(loaded))
          << "round " << round;
      a.doc().rollback();
    }
  }
}

}  // namespace
}  // namespace photos
