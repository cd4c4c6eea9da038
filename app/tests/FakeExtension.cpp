// A stand-in for the file-manager extension module: its registration entry points note each
// call in the file named by TRIVAULT_FAKE_EXTENSION_LOG and answer TRIVAULT_FAKE_EXTENSION_RESULT
// (a decimal number, 0 when unset).

#include <cstdio>
#include <cstdlib>

namespace {

long Answer(const char* call) {
    if (const char* log = std::getenv("TRIVAULT_FAKE_EXTENSION_LOG")) {
        if (std::FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s\n", call);
            std::fclose(f);
        }
    }
    const char* result = std::getenv("TRIVAULT_FAKE_EXTENSION_RESULT");
    return result ? std::strtol(result, nullptr, 10) : 0;
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) long DllRegisterServer(void) { return Answer("register"); }
__attribute__((visibility("default"))) long DllUnregisterServer(void) {
    return Answer("unregister");
}
__attribute__((visibility("default"))) long DllCanUnloadNow(void) { return 0; }
}
