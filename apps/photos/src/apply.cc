#include "apps/photos/src/apply.h"

#include "apps/photos/src/editor.h"
#include "apps/photos/src/internal/plans.h"
#include "apps/photos/src/library.h"

namespace photos {

using kelp_actions::ActionFailure;

namespace {

// The editor's own actions need no library; every other action is planned against the library
// as it loads now.
internal::Planned plan_for(const crdt::Document& doc, const PhotosAction& action) {
  return std::visit(
      [&]<typename A>(const A& a) -> internal::Planned {
        if constexpr (std::is_same_v<A, act::SetEdits>) {
          return internal::plan(a);
        } else if constexpr (std::is_same_v<A, act::RemovePhoto>) {
          return internal::plan(a, doc::load_library(doc),
                                internal::EditorView{doc::read_open_image(doc)});
        } else {
          return internal::plan(a, doc::load_library(doc));
        }
      },
      action);
}

kelp::Result<void> write(crdt::Document& doc, const internal::Effect& effect) {
  if (effect.library) {
    if (auto stored = doc::store_library(doc, *effect.library); !stored) return stored;
  }
  if (effect.seed) {
    if (auto seeded = doc::seed_photos_document(doc, *effect.seed); !seeded) return seeded;
  }
  if (effect.edits) return doc::write_edits(doc, *effect.edits);
  return {};
}

}  // namespace

std::expected<void, ActionFailure> apply_action(crdt::Document& doc, const PhotosAction& action) {
  auto planned = plan_for(doc, action);
  if (!planned) return std::unexpected(std::move(planned.error()));
  const bool fresh = doc.pending_ops() == 0;
  auto written = write(doc, *planned);
  if (written) return {};
  // Only this action's writes are pending in a fresh transaction: drop them, so that the
  // action changes nothing.
  if (fresh) doc.rollback();
  return std::unexpected(ActionFailure{kInternalCode, written.error().message()});
}

}  // namespace photos
