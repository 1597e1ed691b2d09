#include "apps/word-processor/src/codec.h"

#include <array>
#include <limits>
#include <tuple>

namespace word_processor {

using nlohmann::json;

namespace {

// Decoding failures carry their path outwards as they unwind.
struct DecodeError {
  std::string message;
};

template <typename T, typename M>
struct Field {
  const char* name;
  M T::*member;
};
template <typename T, typename M>
constexpr Field<T, M> field(const char* name, M T::*member) {
  return {name, member};
}

// What each record and variant holds, in order.
template <typename T>
struct Describe;

#define KELP_DESCRIBE(T, NAME, ...)                     \
  template <>                                           \
  struct Describe<T> {                                  \
    static constexpr const char* name = NAME;           \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }

KELP_DESCRIBE(Span, "Span", field("block", &Span::block), field("start", &Span::start), field("end", &Span::end));
KELP_DESCRIBE(MarkSpan, "MarkSpan", field("start", &MarkSpan::start), field("end", &MarkSpan::end),
              field("name", &MarkSpan::name), field("value", &MarkSpan::value));
KELP_DESCRIBE(ClipBlock, "ClipBlock", field("kind", &ClipBlock::kind), field("text", &ClipBlock::text),
              field("marks", &ClipBlock::marks), field("level", &ClipBlock::level),
              field("ordered", &ClipBlock::ordered), field("align", &ClipBlock::align));
KELP_DESCRIBE(TocTarget, "TocTarget", field("heading", &TocTarget::heading), field("level", &TocTarget::level),
              field("text", &TocTarget::text), field("page", &TocTarget::page));
KELP_DESCRIBE(InsertRow, "InsertRow", field("at", &InsertRow::at));
KELP_DESCRIBE(InsertColumn, "InsertColumn", field("at", &InsertColumn::at));
KELP_DESCRIBE(DeleteRow, "DeleteRow", field("row", &DeleteRow::row));
KELP_DESCRIBE(DeleteColumn, "DeleteColumn", field("column", &DeleteColumn::column));

namespace a = act;
KELP_DESCRIBE(a::SpliceText, "SpliceText", field("region", &a::SpliceText::region), field("block", &a::SpliceText::block),
              field("at", &a::SpliceText::at), field("del", &a::SpliceText::del), field("ins", &a::SpliceText::ins));
KELP_DESCRIBE(a::ReplaceSelection, "ReplaceSelection", field("region", &a::ReplaceSelection::region),
              field("start_block", &a::ReplaceSelection::start_block), field("start", &a::ReplaceSelection::start),
              field("end_block", &a::ReplaceSelection::end_block), field("end", &a::ReplaceSelection::end),
              field("ins", &a::ReplaceSelection::ins));
KELP_DESCRIBE(a::SetMark, "SetMark", field("region", &a::SetMark::region), field("spans", &a::SetMark::spans),
              field("name", &a::SetMark::name), field("value", &a::SetMark::value),
              field("also_clear", &a::SetMark::also_clear));
KELP_DESCRIBE(a::SetParagraphStyle, "SetParagraphStyle", field("region", &a::SetParagraphStyle::region),
              field("blocks", &a::SetParagraphStyle::blocks), field("kind", &a::SetParagraphStyle::kind),
              field("level", &a::SetParagraphStyle::level), field("ordered", &a::SetParagraphStyle::ordered));
KELP_DESCRIBE(a::ApplyNamedStyle, "ApplyNamedStyle", field("region", &a::ApplyNamedStyle::region),
              field("blocks", &a::ApplyNamedStyle::blocks), field("style", &a::ApplyNamedStyle::style),
              field("kind", &a::ApplyNamedStyle::kind), field("level", &a::ApplyNamedStyle::level),
              field("ordered", &a::ApplyNamedStyle::ordered));
KELP_DESCRIBE(a::SetBlockAttr, "SetBlockAttr", field("region", &a::SetBlockAttr::region),
              field("blocks", &a::SetBlockAttr::blocks), field("key", &a::SetBlockAttr::key),
              field("value", &a::SetBlockAttr::value));
KELP_DESCRIBE(a::SetPageMargins, "SetPageMargins", field("top", &a::SetPageMargins::top),
              field("right", &a::SetPageMargins::right), field("bottom", &a::SetPageMargins::bottom),
              field("left", &a::SetPageMargins::left));
KELP_DESCRIBE(a::SetStyleProperty, "SetStyleProperty", field("style", &a::SetStyleProperty::style),
              field("key", &a::SetStyleProperty::key), field("value", &a::SetStyleProperty::value));
KELP_DESCRIBE(a::DeleteStyle, "DeleteStyle", field("style", &a::DeleteStyle::style),
              field("fallback_blocks", &a::DeleteStyle::fallback_blocks));
KELP_DESCRIBE(a::SetImageCrop, "SetImageCrop", field("block", &a::SetImageCrop::block), field("left", &a::SetImageCrop::left),
              field("top", &a::SetImageCrop::top), field("right", &a::SetImageCrop::right),
              field("bottom", &a::SetImageCrop::bottom));
KELP_DESCRIBE(a::SetImageSize, "SetImageSize", field("block", &a::SetImageSize::block),
              field("width", &a::SetImageSize::width), field("height", &a::SetImageSize::height));
KELP_DESCRIBE(a::SetImagePlacement, "SetImagePlacement", field("block", &a::SetImagePlacement::block),
              field("anchor", &a::SetImagePlacement::anchor), field("wrap", &a::SetImagePlacement::wrap),
              field("x", &a::SetImagePlacement::x), field("y", &a::SetImagePlacement::y),
              field("page", &a::SetImagePlacement::page));
KELP_DESCRIBE(a::InsertTable, "InsertTable", field("after", &a::InsertTable::after), field("rows", &a::InsertTable::rows),
              field("cols", &a::InsertTable::cols));
KELP_DESCRIBE(a::EditTable, "EditTable", field("table", &a::EditTable::table), field("edit", &a::EditTable::edit));
KELP_DESCRIBE(a::InsertImage, "InsertImage", field("block", &a::InsertImage::block), field("at", &a::InsertImage::at),
              field("bytes", &a::InsertImage::bytes), field("width", &a::InsertImage::width),
              field("height", &a::InsertImage::height));
KELP_DESCRIBE(a::InsertPageBreak, "InsertPageBreak", field("region", &a::InsertPageBreak::region),
              field("block", &a::InsertPageBreak::block), field("at", &a::InsertPageBreak::at));
KELP_DESCRIBE(a::SplitBlock, "SplitBlock", field("region", &a::SplitBlock::region), field("block", &a::SplitBlock::block),
              field("at", &a::SplitBlock::at), field("kind", &a::SplitBlock::kind), field("ordered", &a::SplitBlock::ordered));
KELP_DESCRIBE(a::InsertField, "InsertField", field("region", &a::InsertField::region), field("block", &a::InsertField::block),
              field("at", &a::InsertField::at), field("field", &a::InsertField::field));
KELP_DESCRIBE(a::GenerateToc, "GenerateToc", field("entries", &a::GenerateToc::entries));
KELP_DESCRIBE(a::PasteFragment, "PasteFragment", field("region", &a::PasteFragment::region),
              field("start_block", &a::PasteFragment::start_block), field("start", &a::PasteFragment::start),
              field("end_block", &a::PasteFragment::end_block), field("end", &a::PasteFragment::end),
              field("blocks", &a::PasteFragment::blocks), field("adopt_first_style", &a::PasteFragment::adopt_first_style));
KELP_DESCRIBE(a::InsertParagraph, "InsertParagraph", field("after", &a::InsertParagraph::after),
              field("text", &a::InsertParagraph::text));
KELP_DESCRIBE(a::RemoveBlocks, "RemoveBlocks", field("blocks", &a::RemoveBlocks::blocks));
KELP_DESCRIBE(a::ReplaceBody, "ReplaceBody", field("markdown", &a::ReplaceBody::markdown));
KELP_DESCRIBE(a::AcceptChanges, "AcceptChanges", field("id", &a::AcceptChanges::id));
KELP_DESCRIBE(a::RejectChanges, "RejectChanges", field("id", &a::RejectChanges::id));
KELP_DESCRIBE(a::ResolveComment, "ResolveComment", field("id", &a::ResolveComment::id));
KELP_DESCRIBE(a::AddComment, "AddComment", field("block", &a::AddComment::block), field("start", &a::AddComment::start),
              field("end", &a::AddComment::end), field("author", &a::AddComment::author),
              field("date", &a::AddComment::date), field("text", &a::AddComment::text));
KELP_DESCRIBE(a::ReplyToComment, "ReplyToComment", field("comment", &a::ReplyToComment::comment),
              field("author", &a::ReplyToComment::author), field("date", &a::ReplyToComment::date),
              field("text", &a::ReplyToComment::text));
KELP_DESCRIBE(op::Open, "Open", field("path", &op::Open::path));
KELP_DESCRIBE(op::Save, "Save", field("path", &op::Save::path));
KELP_DESCRIBE(op::SaveAs, "SaveAs", field("path", &op::SaveAs::path));
KELP_DESCRIBE(op::NavigateTo, "NavigateTo", field("block", &op::NavigateTo::block),
              field("start", &op::NavigateTo::start), field("end", &op::NavigateTo::end));
KELP_DESCRIBE(op::ShowRevision, "ShowRevision", field("index", &op::ShowRevision::index));
#undef KELP_DESCRIBE

constexpr std::array<const char*, 3> kRegions = {"Body", "Header", "Footer"};
constexpr std::array<const char*, 10> kUnits = {"Find", "ZoomIn", "ZoomOut", "ZoomReset",
                                                "ToggleSpellcheck", "ToggleMarkup", "ToggleStyles",
                                                "ToggleRuler", "ToggleOutline", "ToggleHistory"};

// --- Writing ---

// The writers as members of one class: inside a class every overload is visible to every body,
// whatever order they are written in.
struct Out {
  static json write(const std::string& v) { return v; }
  static json write(std::uint64_t v) { return v; }
  static json write(std::int64_t v) { return v; }
  static json write(double v) { return v; }
  static json write(bool v) { return v; }
  static json write(std::uint8_t v) { return v; }
  static json write(Region r) { return kRegions[static_cast<std::size_t>(r)]; }
  static json write(const MarkValue& v) {
    return std::visit([](const auto& x) -> json {
      using X = std::decay_t<decltype(x)>;
      if constexpr (std::is_same_v<X, MarkBool>) return {{"Bool", x.value}};
      else if constexpr (std::is_same_v<X, MarkInt>) return {{"Int", x.value}};
      else return {{"Str", x.value}};
    }, v);
  }
  static json write(const PropertyValue& v) {
    return std::visit([](const auto& x) -> json {
      using X = std::decay_t<decltype(x)>;
      if constexpr (std::is_same_v<X, PropBool>) return {{"Bool", x.value}};
      else if constexpr (std::is_same_v<X, PropInt>) return {{"Int", x.value}};
      else if constexpr (std::is_same_v<X, PropFloat>) return {{"Float", x.value}};
      else return {{"Str", x.value}};
    }, v);
  }
  static json write(const TableEdit& e) {
    if (const auto* x = std::get_if<InsertRow>(&e)) return json{{"InsertRow", write(*x)}};
    if (const auto* x = std::get_if<InsertColumn>(&e)) return json{{"InsertColumn", write(*x)}};
    if (const auto* x = std::get_if<DeleteRow>(&e)) return json{{"DeleteRow", write(*x)}};
    if (const auto* x = std::get_if<DeleteColumn>(&e)) return json{{"DeleteColumn", write(*x)}};
    return "Delete";
  }
  template <typename T>
  static json write(const std::optional<T>& v) {
    return v ? write(*v) : json(nullptr);
  }
  template <typename T>
  static json write(const std::vector<T>& v) {
    json out = json::array();
    for (const auto& item : v) out.push_back(write(item));
    return out;
  }
  // Records and variants with fields: an object of their fields.
  template <typename T>
  static json write(const T& value) {
    json out = json::object();
    std::apply([&](const auto&... f) { ((out[f.name] = write(value.*(f.member))), ...); },
               Describe<T>::fields);
    return out;
  }
};

template <typename T>
json tagged(const T& value) { return json{{Describe<T>::name, Out::write(value)}}; }

// --- Reading ---

[[noreturn]] void fail(const std::string& message) { throw DecodeError{message}; }

void read(const json& j, std::string& out) {
  if (!j.is_string()) fail("expected a string");
  out = j.get<std::string>();
}
void read(const json& j, std::uint64_t& out) {
  if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<std::int64_t>() >= 0)) {
    fail("expected an unsigned integer");
  }
  out = j.get<std::uint64_t>();
}
void read(const json& j, std::int64_t& out) {
  if (!j.is_number_integer()) fail("expected an integer");
  if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    fail("integer out of range");
  }
  out = j.get<std::int64_t>();
}
void read(const json& j, double& out) {
  if (!j.is_number()) fail("expected a number");
  out = j.get<double>();
}
void read(const json& j, bool& out) {
  if (!j.is_boolean()) fail("expected a boolean");
  out = j.get<bool>();
}
void read(const json& j, std::uint8_t& out) {
  if (!j.is_number_unsigned() || j.get<std::uint64_t>() > 255) fail("expected a byte (0 to 255)");
  out = static_cast<std::uint8_t>(j.get<std::uint64_t>());
}
void read(const json& j, Region& out) {
  for (std::size_t i = 0; i < kRegions.size(); ++i) {
    if (j.is_string() && j.get<std::string>() == kRegions[i]) {
      out = static_cast<Region>(i);
      return;
    }
  }
  fail("expected one of \"Body\", \"Header\", \"Footer\"");
}

// A one-member object {"Name": value}: the name and the value.
std::pair<std::string, const json*> single_member(const json& j, const char* what) {
  if (!j.is_object() || j.size() != 1) fail(std::string("expected ") + what + " as an object with one member");
  return {j.begin().key(), &j.begin().value()};
}

void read(const json& j, MarkValue& out) {
  auto [name, v] = single_member(j, "a MarkValue");
  if (name == "Bool") { bool b; read(*v, b); out = MarkBool{b}; }
  else if (name == "Int") { std::int64_t i; read(*v, i); out = MarkInt{i}; }
  else if (name == "Str") { std::string s; read(*v, s); out = MarkStr{s}; }
  else fail("unknown MarkValue variant " + name + ", expected Bool, Int or Str");
}
void read(const json& j, PropertyValue& out) {
  auto [name, v] = single_member(j, "a PropertyValue");
  if (name == "Bool") { bool b; read(*v, b); out = PropBool{b}; }
  else if (name == "Int") { std::int64_t i; read(*v, i); out = PropInt{i}; }
  else if (name == "Float") { double d; read(*v, d); out = PropFloat{d}; }
  else if (name == "Str") { std::string s; read(*v, s); out = PropStr{s}; }
  else fail("unknown PropertyValue variant " + name + ", expected Bool, Int, Float or Str");
}
template <typename T>
void read(const json& j, T& out);
template <typename T>
void read(const json& j, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  T value{};
  read(j, value);
  out = std::move(value);
}
template <typename T>
void read(const json& j, std::vector<T>& out) {
  if (!j.is_array()) fail("expected a list");
  out.clear();
  out.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    T value{};
    try {
      read(j[i], value);
    } catch (const DecodeError& e) {
      fail("item " + std::to_string(i) + ": " + e.message);
    }
    out.push_back(std::move(value));
  }
}
void read(const json& j, TableEdit& out) {
  if (j.is_string() && j.get<std::string>() == "Delete") {
    out = DeleteTable{};
    return;
  }
  auto [name, v] = single_member(j, "a TableEdit");
  if (name == "InsertRow") { InsertRow e; read(*v, e); out = e; }
  else if (name == "InsertColumn") { InsertColumn e; read(*v, e); out = e; }
  else if (name == "DeleteRow") { DeleteRow e; read(*v, e); out = e; }
  else if (name == "DeleteColumn") { DeleteColumn e; read(*v, e); out = e; }
  else fail("unknown TableEdit variant " + name);
}

template <typename M>
constexpr bool is_optional = false;
template <typename M>
constexpr bool is_optional<std::optional<M>> = true;

template <typename T>
void read(const json& j, T& out) {
  constexpr std::size_t count = std::tuple_size_v<decltype(Describe<T>::fields)>;
  const std::string what = std::string(Describe<T>::name) + " with " + std::to_string(count) + " fields";
  if (!j.is_object()) fail("expected " + what);
  std::apply([&](const auto&... f) {
    ([&] {
      using M = std::remove_reference_t<decltype(out.*(f.member))>;
      auto it = j.find(f.name);
      if (it == j.end()) {
        if constexpr (is_optional<M>) {
          (out.*(f.member)).reset();
          return;
        } else {
          fail(what + ": missing field `" + f.name + "`");
        }
      }
      try {
        read(*it, out.*(f.member));
      } catch (const DecodeError& e) {
        fail(what + ": field `" + std::string(f.name) + "`: " + e.message);
      }
    }(), ...);
  }, Describe<T>::fields);
}

template <typename Variant, std::size_t I = 0>
Variant read_named(const std::string& name, const json& fields, const char* type) {
  if constexpr (I < std::variant_size_v<Variant>) {
    using T = std::variant_alternative_t<I, Variant>;
    if constexpr (requires { Describe<T>::name; }) {
      if (name == Describe<T>::name) {
        T value{};
        try {
          read(fields, value);
        } catch (const DecodeError& e) {
          fail(std::string(type) + "::" + e.message);
        }
        return value;
      }
    }
    return read_named<Variant, I + 1>(name, fields, type);
  } else {
    fail(std::string("unknown variant `") + name + "` of " + type);
  }
}

template <typename R, typename F>
kelp::Result<R> guarded(F&& f) {
  try {
    return f();
  } catch (const DecodeError& e) {
    return kelp::fail(kelp::ErrorCode::kMalformed, e.message);
  }
}

}  // namespace

json to_json(const WordProcessorAction& action) {
  return std::visit([](const auto& a) { return tagged(a); }, action);
}

json to_json(const WordProcessorOperation& operation) {
  return std::visit([](const auto& o) -> json {
    using O = std::decay_t<decltype(o)>;
    if constexpr (std::is_same_v<O, op::Unit>) return kUnits[static_cast<std::size_t>(o)];
    else return tagged(o);
  }, operation);
}

kelp::Result<WordProcessorAction> action_from_json(const json& value) {
  return guarded<WordProcessorAction>([&] {
    auto [name, fields] = single_member(value, "a WordProcessorAction");
    return read_named<WordProcessorAction>(name, *fields, "WordProcessorAction");
  });
}

kelp::Result<WordProcessorOperation> operation_from_json(const json& value) {
  return guarded<WordProcessorOperation>([&]() -> WordProcessorOperation {
    if (value.is_string()) {
      for (std::size_t i = 0; i < kUnits.size(); ++i) {
        if (value.get<std::string>() == kUnits[i]) return static_cast<op::Unit>(i);
      }
      fail("unknown variant `" + value.get<std::string>() + "` of WordProcessorOperation");
    }
    auto [name, fields] = single_member(value, "a WordProcessorOperation");
    return read_named<WordProcessorOperation>(name, *fields, "WordProcessorOperation");
  });
}

kelp_actions::action::EncodedAction encode(const WordProcessorAction& action) {
  return {kActionKind, to_json(action)};
}

kelp_actions::action::EncodedAction encode(const WordProcessorOperation& operation) {
  return {kOperationKind, to_json(operation)};
}

}  // namespace word_processor
