#include "tools/word_processor_peer.h"

#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/markdown.h"

namespace kelp_room {

namespace collab = kelp::collab;
constexpr const char* kApp = "so.kelp.word-processor";

WordProcessorPeer::WordProcessorPeer(collab::Hello hello, crdt::Document doc,
                                     folio::model::Handles handles, std::FILE* out)
    : hello_(std::move(hello)), doc_(std::move(doc)), handles_(handles), out_(out) {}

kelp::Result<std::unique_ptr<WordProcessorPeer>> WordProcessorPeer::from_markdown(
    const std::string& room, std::optional<std::string> record, const std::string& markdown,
    std::FILE* out) {
  crdt::Document doc(crdt::ActorId::from_string("writer"));
  KELP_ASSIGN_OR_RETURN(auto handles, folio::model::create(doc));
  folio::history::commit_schema(doc);
  folio::DocMut mut(doc, handles);
  auto ids = folio::seeded_id_gen(doc);
  KELP_TRY(folio::codecs::markdown::MarkdownCodec::import(mut, markdown, ids));
  folio::history::commit_stamped_with_message(doc, "imported from Markdown");
  (void)doc.save_incremental();
  collab::Hello hello{collab::kProtocolVersion, kApp, room, std::move(record), "writer", "application"};
  return std::unique_ptr<WordProcessorPeer>(
      new WordProcessorPeer(std::move(hello), std::move(doc), handles, out));
}

void WordProcessorPeer::print() const {
  std::fprintf(out_, "--- document ---\n");
  for (const auto& block : folio::model::materialize(doc_, handles_).value_or(std::vector<folio::model::BlockView>{})) {
    std::fprintf(out_, "[%s] %s\n", block.kind.c_str(), block.text.c_str());
  }
  std::fflush(out_);
}

void WordProcessorPeer::receive(const collab::Message& message,
                                const std::function<void(const collab::Body&, std::uint64_t)>& send) {
  if (const auto* ask = std::get_if<collab::StateRequest>(&message.body)) {
    if (ask->app_id == kApp && ask->record == hello_.record) {
      send(collab::DocumentBytes{kApp, collab::DocumentKind::kWhole, doc_.save()}, message.route);
    }
    return;
  }
  if (const auto* bytes = std::get_if<collab::DocumentBytes>(&message.body)) {
    if (bytes->app_id != kApp) return;
    const auto before = doc_.heads();
    if (bytes->kind == collab::DocumentKind::kIncremental) {
      (void)doc_.load_incremental(crdt::ByteView(bytes->bytes));
    } else if (auto other = crdt::Document::load(crdt::ByteView(bytes->bytes))) {
      (void)doc_.merge(*other);
    }
    (void)doc_.save_incremental();
    if (doc_.heads() != before) print();
    return;
  }
  if (const auto* presence = std::get_if<collab::Presence>(&message.body)) {
    if (const auto* caret = std::get_if<collab::Caret>(&presence->content)) {
      std::fprintf(out_, "caret: block %s", caret->block.c_str());
      if (caret->range) std::fprintf(out_, " %llu-%llu", static_cast<unsigned long long>(caret->range->first),
                                     static_cast<unsigned long long>(caret->range->second));
      std::fprintf(out_, "\n");
    } else if (const auto* activity = std::get_if<collab::Activity>(&presence->content)) {
      std::fprintf(out_, "activity: %s (%s)\n", activity->step_label.c_str(), activity->operation.c_str());
    }
    std::fflush(out_);
  }
}

void WordProcessorPeer::typed(const std::string& line,
                              const std::function<void(const collab::Body&, std::uint64_t)>& send) {
  folio::DocMut mut(doc_, handles_);
  auto ids = folio::seeded_id_gen(doc_);
  auto order = folio::model::blocks_in_order(doc_, handles_, folio::model::Region::kBody).value_or(std::vector<std::string>{});
  std::optional<std::string_view> after;
  if (!order.empty()) after = order.back();
  auto id = mut.insert_block(after, "paragraph", ids);
  if (!id || !mut.splice_text(*id, 0, 0, line)) {
    doc_.rollback();
    return;
  }
  folio::history::commit_stamped(doc_);
  send(collab::DocumentBytes{kApp, collab::DocumentKind::kIncremental, doc_.save_incremental()}, 0);
  print();
}

}  // namespace kelp_room
