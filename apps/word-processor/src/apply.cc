/*
 * Applies a decoded action after opening the folio model handles. `SpliceText` takes a short path
 * that reads only the target block's length. Every other action reads the whole writer state, is
 * checked against it with `limits::fits`, then runs through a `DocMut` with ids seeded from the
 * document. Each failure maps to one of three codes, and only the model's own error carries its
 * message through.
 */
#include "apps/word-processor/src/apply.h"

#include "apps/word-processor/src/internal/effects.h"
#include "apps/word-processor/src/limits.h"
#include "runtime/folio/ids.h"
#include "runtime/folio/model.h"

namespace word_processor {

using kelp_actions::ActionFailure;

namespace {

std::unexpected<ActionFailure> unavailable() {
  return std::unexpected(ActionFailure{"word-processor.unavailable", kUnavailable});
}

std::unexpected<ActionFailure> outside_limits() {
  return std::unexpected(ActionFailure{"word-processor.outside_limits", kOutsideLimits});
}

std::expected<void, ActionFailure> model_refused(const kelp::Error& error) {
  return std::unexpected(ActionFailure{"word-processor.internal", error.message()});
}

// Typing-speed edits read only the target block's length.
std::expected<void, ActionFailure> apply_splice(crdt::Document& doc, const folio::model::Handles& h,
                                                const act::SpliceText& splice) {
  auto text = folio::model::block_text_obj(doc, h, to_model(splice.region), splice.block);
  // A block missing from the splice's region is reported as outside limits, not as unavailable.
  if (!text) return outside_limits();
  auto length = doc.length(*text);
  if (!length || !limits::splice_fits(splice, *length)) return outside_limits();
  // By this point `splice_fits` has tied `at` and `del` to the block's length.
  auto done = doc.splice_text(*text, static_cast<std::size_t>(splice.at),
                              static_cast<std::size_t>(splice.del), splice.ins);
  if (!done) return model_refused(done.error());
  return {};
}

}  // namespace

std::expected<void, ActionFailure> apply_action(crdt::Document& doc,
                                                const WordProcessorAction& action) {
  auto handles = folio::model::open(doc);
  if (!handles) return unavailable();
  // Splices skip `read_writer_state`, so typing does not read the whole document.
  if (const auto* splice = std::get_if<act::SpliceText>(&action)) {
    return apply_splice(doc, *handles, *splice);
  }
  // Every other action needs the full state, both for `limits::fits` and for the effects.
  auto state = read_writer_state(doc, *handles);
  if (!state) return unavailable();
  if (!limits::fits(*state, action)) return outside_limits();
  auto ids = folio::seeded_id_gen(doc);
  folio::DocMut mut(doc, *handles);
  if (auto done = internal::apply_effects(mut, *state, ids, action); !done) {
    return model_refused(done.error());
  }
  return {};
}

}  // namespace word_processor
