// The word processor as kelp-room hosts it: one document imported from Markdown, answering
// state requests, taking in changes, printing the document, the agent's caret and its
// activity as they change, and appending each line typed on standard input as a paragraph.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "runtime/crdt/document.h"
#include "runtime/folio/model.h"
#include "tools/room.h"

namespace kelp_room {

class WordProcessorPeer final : public HostedPeer {
 public:
  // kInvalidArgument when the Markdown cannot be imported.
  static kelp::Result<std::unique_ptr<WordProcessorPeer>> from_markdown(
      const std::string& room, std::optional<std::string> record, const std::string& markdown,
      std::FILE* out);

  const kelp::collab::Hello& identity() const override { return hello_; }
  void receive(const kelp::collab::Message& message,
               const std::function<void(const kelp::collab::Body&, std::uint64_t)>& send) override;
  void typed(const std::string& line,
             const std::function<void(const kelp::collab::Body&, std::uint64_t)>& send) override;

  void print() const;

 private:
  WordProcessorPeer(kelp::collab::Hello hello, crdt::Document doc, folio::model::Handles handles,
                    std::FILE* out);

  kelp::collab::Hello hello_;
  crdt::Document doc_;
  folio::model::Handles handles_;
  std::FILE* out_;
};

}  // namespace kelp_room
