// Writes seed inputs for the frame fuzz target: one real frame of several message kinds.
//   collab_seeds <corpus dir>
#include <fstream>
#include <string>

#include "runtime/collab/frame.h"

int main(int argc, char** argv) {
  // Without exactly one argument, the corpus directory, the program exits with status 2 and writes
  // nothing.
  if (argc != 2) return 2;
  using namespace kelp::collab;
  kelp_actions::params::ActionParam param =
      kelp_actions::params::ActionParam::text("path", "Path", false);
  // One published operation with a single text parameter, so the catalogue-update sample carries a
  // route holding an operation and its parameters.
  PublishedOperation op{"word-processor.document", "word_processor.document", "Document", "open",
                        "Open document", std::nullopt, kelp_actions::Available{}, {}, {param},
                        std::nullopt};
  const Message samples[] = {
      {Hello{kProtocolVersion, "so.kelp.word-processor", "67e55044-10b1-426f-9247-bb680e5fe0c8",
             std::nullopt, "Claude", "agent"}, 0},
      {DocumentBytes{"so.kelp.word-processor", DocumentKind::kWhole, {1, 2, 3}}, 0},
      {CatalogueUpdate{{PublishedRoute{"word-processor", 4, true, {op}}}}, 0},
      {ActionAnswer{5, Outcome{ActionState{"a-1", "inv-2", Completed{"\"ok\"", {}}}}}, 2},
      {TaskRun{"task-1", "Tidy", "lease", "{}", 11, 1, true}, 0},
  };
  int n = 0;
  for (const auto& m : samples) {
    const auto bytes = encode_frame(m);
    // Each encoded frame goes to its own file, frame-0.bin through frame-4.bin in the array's
    // order, opened in binary so the bytes reach the corpus unchanged.
    std::ofstream(std::string(argv[1]) + "/frame-" + std::to_string(n++) + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}
