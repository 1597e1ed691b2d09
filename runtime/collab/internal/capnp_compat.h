// Cap'n Proto 0.9 leaves out kj's `const char* == StringPtr` comparisons in C++20 and later,
// relying on rewritten comparison candidates that clang does not apply to them. clang builds
// (the fuzz targets) force-include this before any Cap'n Proto header to put them back.
#pragma once

#include <kj/string.h>

#if defined(__clang__) && defined(__cpp_impl_three_way_comparison)
namespace kj {
inline bool operator==(const char* a, const StringPtr& b) { return b == StringPtr(a); }
inline bool operator!=(const char* a, const StringPtr& b) { return !(b == StringPtr(a)); }
}  // namespace kj
#endif
