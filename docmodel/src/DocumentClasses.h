#pragma once

#include <cstddef>

namespace docmodel::detail {
// The number of document classes; calling it keeps every class's object file in the program.
size_t DocumentClassCount();
}  // namespace docmodel::detail
