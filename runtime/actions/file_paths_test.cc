/*
 * Checks `file_path_refusal` against one table of records and paths, each with the refusal
 * expected. A second test reuses the same table to show that `path_form_refusal` refuses exactly
 * the rows expected to fail as not normalised, whatever their record.
 */
#include "runtime/actions/file_paths.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelp_actions {
namespace {

struct Case {
  std::optional<std::string> record;
  std::string path;
  // The expected message pointer. Comparison is by text, so a matching pointer is not required.
  const char* refusal;  // null when the path may be used
};

// The table runs through several groups in turn. First, with no record or a non-file record, a
// normalised path gets `kPathWithoutFolder` while a malformed path still gets
// `kPathNotNormalised`. Then come paths under the demo folder and spellings of the `file:` scheme,
// records whose folder is unusable, and control characters, including the C1 control U+0085. Last
// is containment by whole components.
std::vector<Case> cases() {
  const std::optional<std::string> none;
  // The usable folder here is "/var/workspace/Demo". Paths strictly below it pass; the folder
  // itself and its siblings, such as "Demo2", do not.
  const std::optional<std::string> demo = "file:/var/workspace/Demo/brief.docx";
  // "/work/a" is used to show that "/work/ab/x" lies outside it even though the text shares a
  // prefix.
  const std::optional<std::string> work_a = "file:/work/a/notes.docx";
  return {
      // Without a `file:` record there is no folder to work in: nothing is taken.
      {none, "/home/ann/notes.docx", kPathWithoutFolder},
      {none, "/etc/shadow", kPathWithoutFolder},
      {"cloud:4f2a", "/home/ann/notes.docx", kPathWithoutFolder},
      {"cloud:4f2a", "/etc/shadow", kPathWithoutFolder},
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
      // A document at the root of the filesystem would make every file its neighbour.
      {"file:/brief.docx", "/etc/shadow", kPathOutsideFolder},
      {"file:/brief.docx", "/copy.docx", kPathOutsideFolder},
      {demo, "/etc/shadow", kPathOutsideFolder},
      {demo, "/var/workspace/Demo/", kPathNotNormalised},
      {demo, "//var/workspace/Demo/copy.docx", kPathNotNormalised},
      {demo, "/var/workspace/Demo/./copy.docx", kPathNotNormalised},
      {demo, "/var/workspace/Demo/drafts/.", kPathNotNormalised},
      {demo, std::string("/var/workspace/Demo/a\0.docx", 27), kPathNotNormalised},
      {demo, "/var/workspace/Demo/a\x7F.docx", kPathNotNormalised},
      {demo, "/var/workspace/Demo/a\xC2\x85.docx", kPathNotNormalised},  // U+0085, a C1 control
      {demo, "/var/workspace/Demo/\xC2\xA9 caf\xC3\xA9.docx", nullptr},
      // Folders contain by whole components.
      {work_a, "/work/a/b", nullptr},
      {work_a, "/work/a/b/c.txt", nullptr},
      {work_a, "/work/ab/x", kPathOutsideFolder},
      {work_a, "/work/a", kPathOutsideFolder},
      {work_a, "/work/a/./b", kPathNotNormalised},
      {work_a, "/work/a//b", kPathNotNormalised},
      {work_a, "/work/a/b/", kPathNotNormalised},
  };
}

TEST(FilePaths, AbsoluteNormalisedAndInsideTheRecordsFolder) {
  for (const auto& c : cases()) {
    const auto refusal = file_path_refusal(c.path, c.record);
    // The label names the case in failure messages, with "(no record)" standing in for an absent
    // record.
    const auto label = c.record.value_or("(no record)") + " " + c.path;
    if (c.refusal == nullptr) {
      // GoogleTest streams the message only when the expectation fails, and a failure here means
      // `refusal` holds a value, so the dereference only happens then.
      EXPECT_FALSE(refusal) << label << ": " << *refusal;
    } else {
      // An optional string_view compares by content, so the returned view only has to hold the
      // same text as the table's message.
      EXPECT_EQ(refusal, std::optional<std::string_view>(c.refusal)) << label;
    }
  }
}

// The form check refuses exactly the paths the whole rule refuses as not normalised, and lets
// every other one through whatever the record.
TEST(FilePaths, TheFormCheckIsTheRulesFirstHalf) {
  for (const auto& c : cases()) {
    // A row counts as malformed only when its expected refusal is the not-normalised message;
    // every other row, allowed or refused for its folder, must pass the form check.
    const bool malformed =
        c.refusal != nullptr && std::string_view(c.refusal) == kPathNotNormalised;
    EXPECT_EQ(path_form_refusal(c.path),
              malformed ? std::optional<std::string_view>(kPathNotNormalised) : std::nullopt)
        << c.path;
  }
}

}  // namespace
}  // namespace kelp_actions
