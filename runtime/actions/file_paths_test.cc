#include "runtime/actions/file_paths.h"

#include <gtest/gtest.h>

namespace kelp_actions {
namespace {

TEST(FilePaths, AbsoluteNormalisedAndInsideTheRecordsFolder) {
  struct Case {
    std::optional<std::string> record;
    std::string path;
    const char* refusal;  // null when the path may be used
  };
  const std::optional<std::string> none;
  const std::optional<std::string> demo = "file:/var/workspace/Demo/brief.docx";
  const Case cases[] = {
      {none, "/home/ann/notes.docx", nullptr},
      {none, "notes.docx", kPathNotNormalised},
      {none, "", kPathNotNormalised},
      {none, "/home/ann/../bob/notes.docx", kPathNotNormalised},
      {none, "/home/ann/..", kPathNotNormalised},
      {none, "/home/./ann/notes.docx", kPathNotNormalised},
      {none, "/home//ann/notes.docx", kPathNotNormalised},
      {none, "/home/ann/", kPathNotNormalised},
      {none, "/", kPathNotNormalised},
      {none, "/home/ann/notes\n.docx", kPathNotNormalised},
      {none, "/" + std::string(4096, 'a'), kPathNotNormalised},
      {demo, "/var/workspace/Demo/brief.docx", nullptr},
      {demo, "/var/workspace/Demo/drafts/copy.docx", nullptr},
      {demo, "/var/workspace/Demo2/copy.docx", kPathOutsideFolder},
      {demo, "/var/workspace/copy.docx", kPathOutsideFolder},
      {demo, "/var/workspace/Demo", kPathOutsideFolder},
      {demo, "/home/ann/.ssh/id_rsa", kPathOutsideFolder},
      {demo, "/var/workspace/Demo/../Other/copy.docx", kPathNotNormalised},
      {"file:///var/workspace/Demo/brief.docx", "/var/workspace/Demo/copy.docx", nullptr},
      {"FILE://localhost/var/workspace/Demo/brief.docx", "/var/workspace/Demo/copy.docx", nullptr},
      {"file://elsewhere/var/workspace/Demo/brief.docx", "/var/workspace/Demo/copy.docx",
       kPathOutsideFolder},
      {"file:brief.docx", "/var/workspace/Demo/copy.docx", kPathOutsideFolder},
      {"file:/var/workspace/../Demo/brief.docx", "/Demo/copy.docx", kPathOutsideFolder},
      {"cloud:4f2a", "/home/ann/notes.docx", nullptr},
  };
  for (const auto& c : cases) {
    const auto refusal = file_path_refusal(c.path, c.record);
    const auto label = c.record.value_or("(no record)") + " " + c.path;
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refusal) << label << ": " << *refusal;
    } else {
      EXPECT_EQ(refusal, std::optional<std::string_view>(c.refusal)) << label;
    }
  }
}

}  // namespace
}  // namespace kelp_actions
