// The open image's resource: its shown size and the editing actions (turns, crop, reset), file
// work and sharing. Its catalogue id is "photos.image", apart from the library photograph it
// shows (which has the photograph's id), so the two never offer actions under the same id; the
// portable reference its actions carry is still the photograph id.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "apps/photos/src/editor.h"
#include "apps/photos/src/internal/catalogue_tree.h"
#include "runtime/base/unicode.h"

namespace photos::internal {

namespace {

constexpr const char* kImageId = "photos.image";
// This is the unedited state: the full unit square with no rotation. The reset action compares
// against it.
const Rect01 kWholeImage{0, 0, 1, 1};

Rect01 normalised(Rect01 r) {
  r.x = std::clamp(r.x, 0.0, 1.0);
  r.y = std::clamp(r.y, 0.0, 1.0);
  r.w = std::clamp(r.w, 0.0, 1.0 - r.x);
  r.h = std::clamp(r.h, 0.0, 1.0 - r.y);
  return r;
}

// Four finite numbers "x,y,w,h" describing a region inside the unit square.
std::optional<Rect01> parse_region(std::string_view text) {
  double n[4];
  for (int i = 0; i < 4; ++i) {
    const auto comma = text.find(',');
    // Exactly three commas are required: the first three pieces must end at a comma and the fourth
    // must not. So "1,2,3" and "1,2,3,4,5" both fail.
    if ((comma == std::string_view::npos) != (i == 3)) return std::nullopt;
    const auto piece = kelp::unicode::trim(text.substr(0, comma));
    // from_chars must consume the whole trimmed piece, so "0.5x" is rejected.
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n[i]);
    if (ec != std::errc() || end != piece.data() + piece.size() || !std::isfinite(n[i])) {
      return std::nullopt;
    }
    if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
  }
  const Rect01 r{n[0], n[1], n[2], n[3]};
  // The region must have positive size and stay inside the unit square; "0.5,0.5,0.6,0.1" fails
  // because x + w = 1.1.
  if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x + r.w > 1 || r.y + r.h > 1) {
    return std::nullopt;
  }
  return r;
}

// The result is the stored size times the fraction, rounded, at least 1 and capped at 4294967295.
// For example, 4000 × 0.25 gives 1000.
std::uint64_t shown_pixels(double stored, double fraction) {
  const double pixels = std::round(stored * fraction);
  if (!(pixels >= 1)) return 1;  // also NaN
  return static_cast<std::uint64_t>(std::min(pixels, 4294967295.0));
}

// Each such action carries a fixed SetEdits that was computed when the catalogue was built.
ActionSpec with_edits(const char* id, const char* label, const char* description, Edits edits) {
  auto offer =
      ready(id, label, act::SetEdits{edits.crop, edits.rotate_quarters}, Undo::kReversible);
  offer.with_description(description);
  return offer;
}

}  // namespace

// A missing or invalid region returns the current edits unchanged, so the crop action then
// produces a SetEdits equal to the current state.
Edits cropped(const Edits& current, const std::optional<std::string>& region) {
  const auto shown = region ? parse_region(*region) : std::nullopt;
  if (!shown) return current;
  // The region is given in what is shown: undo the quarter turns first.
  auto r = *shown;
  // Each pass maps the rectangle through one quarter turn. With one turn, {0, 0, 0.5, 1} becomes
  // {0, 0.5, 1, 0.5}.
  for (int turn = 0; turn < current.rotate_quarters % 4; ++turn) {
    r = Rect01{r.y, 1 - r.x - r.w, r.h, r.w};
  }
  const auto c = normalised(current.crop);
  // The region is composed into the current crop. A crop of {0.2, 0, 0.5, 1} with r = {0, 0.5, 1,
  // 0.5} gives {0.2, 0.5, 0.5, 0.5}, and the result is normalised again.
  return Edits{normalised(Rect01{c.x + r.x * c.w, c.y + r.y * c.h, r.w * c.w, r.h * c.h}),
               current.rotate_quarters};
}

std::string shown_size_label(const OpenImage& image, const Edits& edits) {
  auto w = shown_pixels(image.width, edits.crop.w);
  auto h = shown_pixels(image.height, edits.crop.h);
  // An odd number of quarter turns swaps the sides. For example, 4000 by 3000 with a crop width of
  // 0.5 and one turn gives "3000 x 2000 pixels".
  if (edits.rotate_quarters % 2 == 1) std::swap(w, h);
  return std::to_string(w) + " x " + std::to_string(h) + " pixels";
}

Resource image_resource(const OpenImage& image, const Edits& edits, const CatalogueView& view) {
  const auto reference = doc::image_resource_id(image);
  auto r = Resource::make(kImageId, kImageId, image.name);
  r.with_child(Resource::make(std::string(kImageId) + "#size", "photos.size",
                              shown_size_label(image, edits)));
  r.with_action(operation("view", "View photograph", op::View{})
                    .with_description("Bring this photograph into view"));
  // Left adds three quarters rather than subtracting one, which keeps the value in 0–3. With t =
  // 0, rotate-left gives 3.
  const auto t = edits.rotate_quarters;
  r.with_action(with_edits("rotate-right", "Rotate right",
                           "Turn the photograph a quarter turn clockwise",
                           {edits.crop, static_cast<std::uint8_t>((t + 1) % 4)}));
  r.with_action(with_edits("rotate-left", "Rotate left",
                           "Turn the photograph a quarter turn anticlockwise",
                           {edits.crop, static_cast<std::uint8_t>((t + 3) % 4)}));
  r.with_action(building(
                    "crop", "Crop to a region", {region_param()},
                    [edits](const ActionArgs& args) -> PhotosAction {
                      const auto e = cropped(edits, args.text("region"));
                      return act::SetEdits{e.crop, e.rotate_quarters};
                    },
                    Undo::kReversible)
                    .with_input_description("0.25,0.25,0.5,0.5")
                    .with_description("Keep a region of what is currently shown, in normalized "
                                      "coordinates"));
  r.with_action(file_action("open", "Open another photograph", FileWork::kOpen, view));
  r.with_action(operation("copy", "Copy photograph", op::Copy{}));
  r.with_action(operation("share-reference", "Share photograph reference",
                          op::ShareReference{reference}));
  // Export is offered only when the open image has content to render.
  if (image.content) {
    r.with_action(operation("export-edited-content", "Produce edited image content",
                            op::ExportEditedContent{reference, *image.content, edits})
                      .with_description("Render this photograph's current crop and rotation into "
                                        "immutable PNG content"));
  }
  r.with_action(file_action("save", "Save edited photograph", FileWork::kSave, view));
  // Reset is offered only when the edits differ from the whole image with no rotation.
  if (!(edits == Edits{kWholeImage, 0})) {
    r.with_action(with_edits("reset", "Reset edits",
                             "Discard the crop and rotation, returning to the original",
                             Edits{kWholeImage, 0}));
  }
  return r;
}

}  // namespace photos::internal
