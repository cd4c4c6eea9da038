#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "docmodel/MDependency.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MDynPtr.h"
#include "foundation/MMemFile.h"

namespace doctest {

// Reads every top-level object of `bytes`, from a copy of exactly those bytes so that the
// sanitizer sees any read past them. `codes` gets each result; it ends with -3 unless the
// reader stops advancing (then the loop gives up after more results than bytes).
inline std::vector<MDynPtr<MDynBase>> ReadAll(std::span<const uint8_t> bytes,
                                              std::vector<int>* codes) {
    MMemFile in(bytes);
    std::vector<MDynPtr<MDynBase>> objects;
    for (;;) {
        MDynPtr<MDynBase> h;
        const int code = ReadObject(&h, in);
        codes->push_back(code);
        if (code == kReadObjectEnd || codes->size() > bytes.size() + 1) break;
        if (h) objects.push_back(h);
    }
    return objects;
}

// What an owner does before it lets a read document go: links both ways are dropped, also
// those to objects that only references made, so that no cycle outlives the test.
inline void DropAll(std::vector<MDynPtr<MDynBase>>& objects) {
    for (auto& o : objects)
        if (auto* d = MDynCast<MDependency>(o.Get())) d->DropLinks();
}

}  // namespace doctest
