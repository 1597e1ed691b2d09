// The photo application's messages for "en-US", from its Fluent resource (en-US.ftl, embedded
// at build time).
#pragma once

#include <string_view>

#include "runtime/kelp_ui/i18n.h"

namespace photos {

// The text of the resource itself.
std::string_view en_us_resource();

// A manager holding the "en-US" resource, built once.
const kelp_ui::i18n::I18nManager& localisation();

}  // namespace photos
