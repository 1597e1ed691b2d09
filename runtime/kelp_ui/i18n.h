// Localised messages from Fluent resources. The subset read here is what the applications'
// resources use: comments ("#", "##", "###"), simple messages (`id = value`) and values that
// continue on indented lines. Anything else (placeables, terms, attributes, selectors) is
// refused with an error naming the line, never misread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/base/error.h"

namespace kelp_ui::i18n {

class I18nManager {
 public:
  // A manager for `locale` (for example "en-US") with no messages yet.
  static I18nManager init(std::string locale);
  const std::string& locale() const { return locale_; }

  // Adds the messages of one resource. A message id defined twice, here or in an earlier
  // resource, is an error; a refused resource adds nothing.
  kelp::Result<void> add_resource(std::string_view ftl);
  std::optional<std::string> lookup(std::string_view id) const;

 private:
  std::string locale_;
  std::map<std::string, std::string, std::less<>> messages_;
};

}  // namespace kelp_ui::i18n
