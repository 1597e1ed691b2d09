// Merging an analyzer's result into a photograph's stored analysis: an OCR result replaces the
// text part, a vision or description result the description, objects and pets, and whatever the
// stored analysis knew about another image's content is dropped first. Pure; the caller checks
// the result.
#pragma once

#include <optional>
#include <string>

#include "apps/photos/src/records.h"

namespace photos {

// `current` (or an empty analysis) with `incoming` taken over by the source of its
// `provenance`: "local-ocr" replaces the OCR text and its provenance; "local-vision" and
// "local-description" replace description, objects, pets and the vision provenance, and
// "local-vision" also the OCR part unless that came from "local-ocr" or "user". A stored part
// whose provenance names content other than `content` is cleared before, and a part without its
// own provenance gets a copy of the analysis's provenance when that source may describe it. The
// merged `provenance` is the vision provenance, else the OCR provenance, else the incoming one.
// The `people` list is never changed.
ImageAnalysis merge_analysis(const std::optional<ImageAnalysis>& current,
                             const std::optional<std::string>& content,
                             const ImageAnalysis& incoming);

}  // namespace photos
