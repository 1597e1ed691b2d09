#include "apps/photos/src/analysis_merge.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "apps/photos/src/internal/analysis_sources.h"

namespace photos {

using internal::ocr_source;
using internal::one_of;

namespace {

bool has_vision(const ImageAnalysis& a) {
  return !a.description.empty() || !a.objects.empty() || !a.pets.empty();
}

// A part is stale when its provenance records content, and that is not the photograph's (a
// photograph without content matches none).
bool stale(const AnalysisProvenance& p, const std::optional<std::string>& content) {
  return !p.content.empty() && (!content || p.content != *content);
}

// OCR text that only a description vouches for (a peer may have stored it) cannot be kept: the
// merged analysis would fail its checks and block every later merge.
void drop_stale_parts(ImageAnalysis& a, const std::optional<std::string>& content) {
  const AnalysisProvenance& ocr = a.ocr_provenance.value_or(a.provenance);
  if (!a.ocr_text.empty() && (stale(ocr, content) || !ocr_source(ocr.source))) {
    a.ocr_text.clear();
    a.ocr_provenance.reset();
  }
  if (has_vision(a) && stale(a.vision_provenance.value_or(a.provenance), content)) {
    a.description.clear();
    a.objects.clear();
    a.pets.clear();
    a.vision_provenance.reset();
  }
}

// Copies the analysis's provenance to a part that has none, only when that source may stand for
// the part: a description provenance never becomes an OCR provenance, which the analysis checks
// would refuse on every later merge.
void fill_part_provenances(ImageAnalysis& a) {
  if (!a.ocr_text.empty() && !a.ocr_provenance && ocr_source(a.provenance.source)) {
    a.ocr_provenance = a.provenance;
  }
  if (has_vision(a) && !a.vision_provenance &&
      one_of(a.provenance.source, {"local-vision", "local-description", "user"})) {
    a.vision_provenance = a.provenance;
  }
}

void take_ocr(ImageAnalysis& a, const ImageAnalysis& in, bool provenance_needs_text) {
  const AnalysisProvenance& p = in.provenance;
  a.ocr_text = in.ocr_text;
  if (in.ocr_provenance) {
    a.ocr_provenance = in.ocr_provenance;
  } else if (!provenance_needs_text || !in.ocr_text.empty()) {
    a.ocr_provenance = p;
  } else {
    a.ocr_provenance.reset();
  }
}

void take_vision(ImageAnalysis& a, const ImageAnalysis& in) {
  const AnalysisProvenance& p = in.provenance;
  a.description = in.description;
  a.objects = in.objects;
  a.pets = in.pets;
  const bool ocr_kept = a.ocr_provenance && one_of(a.ocr_provenance->source, {"local-ocr", "user"});
  if (!ocr_kept && p.source == "local-vision") take_ocr(a, in, /*provenance_needs_text=*/true);
  a.vision_provenance = in.vision_provenance.value_or(p);
}

}  // namespace

ImageAnalysis merge_analysis(const std::optional<ImageAnalysis>& current,
                             const std::optional<std::string>& content,
                             const ImageAnalysis& incoming) {
  ImageAnalysis a = current.value_or(ImageAnalysis{});
  drop_stale_parts(a, content);
  fill_part_provenances(a);
  const std::string& source = incoming.provenance.source;
  if (source == "local-ocr") {
    take_ocr(a, incoming, /*provenance_needs_text=*/false);
  } else if (source == "local-vision" || source == "local-description") {
    take_vision(a, incoming);
  }
  if (a.vision_provenance) {
    a.provenance = *a.vision_provenance;
  } else if (a.ocr_provenance) {
    a.provenance = *a.ocr_provenance;
  } else {
    a.provenance = incoming.provenance;
  }
  return a;
}

}  // namespace photos
