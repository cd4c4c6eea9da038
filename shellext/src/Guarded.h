#pragma once

#include <cstdio>
#include <exception>
#include <new>

#include "shellext/TrivaultExt.h"

namespace shellext {

// Runs one call of the module's binary interface: nothing may be thrown into a host, so an
// exception becomes a failure result here.
template <typename Call>
Result Guarded(const char* what, Call&& call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TrivaultExt: %s: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "TrivaultExt: %s failed\n", what);
    }
    return kFail;
}

}  // namespace shellext
