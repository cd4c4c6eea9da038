// Every persistent class registers from the one list of them (DocumentClassList.h). In a
// static library the linker keeps only the object files something refers to, so a class that
// is only ever met as a tag in a file would never register if it registered from its own file;
// registering them all from a function the registry itself calls keeps them all.

#include "DocumentClasses.h"

#include "docmodel/DocumentClassList.h"

namespace docmodel::detail {

void RegisterDocumentClasses(MDynRegistry& registry) { DocumentClasses::Register(registry); }

}  // namespace docmodel::detail
