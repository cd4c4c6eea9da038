#pragma once

class MDynRegistry;

namespace docmodel::detail {
// Registers every document class into `registry`.
void RegisterDocumentClasses(MDynRegistry& registry);
}  // namespace docmodel::detail
