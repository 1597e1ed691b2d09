#include "apps/photos/src/localisation.h"

#include "apps/photos/en_us_ftl.h"

namespace photos {

std::string_view en_us_resource() { return kEnUsFtl; }

const kelp_ui::i18n::I18nManager& localisation() {
  // The resource is part of the program and checked by its tests; a refused one leaves the
  // manager empty and every lookup falls back to the message id.
  static const auto manager = [] {
    auto m = kelp_ui::i18n::I18nManager::init("en-US");
    (void)m.add_resource(kEnUsFtl);
    return m;
  }();
  return manager;
}

}  // namespace photos
