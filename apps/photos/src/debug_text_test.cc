/*
 * Checks debug_text output exactly. Text is quoted with inner quotes escaped, absent optionals
 * print as None and present ones as Some. Lists appear in brackets, and updates are Keep, Clear or
 * a name with its value in parentheses. A fieldless variant is its bare name.
 */
#include "apps/photos/src/debug_text.h"

#include <gtest/gtest.h>

namespace photos {
namespace {

TEST(PhotoDebugText, ShowsNamesFieldsAndValuesInTheirWrittenForms) {
  EXPECT_EQ(debug_text(act::SetFavorite{"photos.photo:a\"b", true}),
            "SetFavorite { photo_id: \"photos.photo:a\\\"b\", favorite: true }");
  // Integer-valued doubles print with a decimal point (0.0, 1.0), which tells them apart from
  // integer fields such as rotate_quarters.
  EXPECT_EQ(debug_text(act::SetEdits{{0, 0.25, 1, 0.5}, 3}),
            "SetEdits { crop: Rect01 { x: 0.0, y: 0.25, w: 1.0, h: 0.5 }, rotate_quarters: 3 }");
  EXPECT_EQ(debug_text(act::RefreshImportedMetadata{"p", std::nullopt, std::nullopt}),
            "RefreshImportedMetadata { photo_id: \"p\", captured_at: None, location: None }");
  EXPECT_EQ(debug_text(act::SetMetadataBatch{{"p", "q"},
                                             update::SetText{"Trips"},
                                             update::AddLabels{{"Ann"}},
                                             update::Clear{},
                                             update::Keep{},
                                             update::Keep{}}),
            "SetMetadataBatch { photo_ids: [\"p\", \"q\"], folder: Set(\"Trips\"), people: "
            "Add([\"Ann\"]), tags: Clear, captured_at: Keep, location: Keep }");
  EXPECT_EQ(debug_text(op::ViewLibrary{}), "ViewLibrary");
  EXPECT_EQ(debug_text(op::Open{"/a"}), "Open { path: Some(\"/a\") }");
}

}  // namespace
}  // namespace photos
