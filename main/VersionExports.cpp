// The version markers of the program's libraries, readable by other programs from the dynamic
// symbol table: "<KesLibVersion::name::major::minor::  ::Timestamp::build date::build time>".

#define TRIVAULT_MARKER(name, major, minor) \
    "<KesLibVersion::" name "::" major "::" minor "::  ::Timestamp::" __DATE__ "::" __TIME__ ">"

namespace {
// Adjacent string literals are joined by the compiler, so this becomes
// "<KesLibVersion::KesBase::04::04::  ::Timestamp::" followed by the date and time of this file's
// compilation and ">". The stamp therefore moves only when this file is compiled again.
constexpr char kKesBase[] = TRIVAULT_MARKER("KesBase", "04", "04");
constexpr char kKesMath[] = TRIVAULT_MARKER("KesMath", "01", "01");
constexpr char kKesStl[] = TRIVAULT_MARKER("KesSTL", "04", "04");
constexpr char kDuzUdo[] = TRIVAULT_MARKER("DuzUdo", "02", "02");
}  // namespace

extern "C" {
// A const pointer at namespace scope has internal linkage in C++, so extern is what lets the
// symbol leave this file. The symbol holds a pointer, which a reader must follow to reach the
// text.
extern __attribute__((visibility("default"), used)) const char* const KESLIB_KesBase04 = kKesBase;
extern __attribute__((visibility("default"), used)) const char* const KESLIB_KesMath01 = kKesMath;
extern __attribute__((visibility("default"), used)) const char* const KESLIB_KesSTL04 = kKesStl;
extern __attribute__((visibility("default"), used)) const char* const KESLIB_DuzUdo02 = kDuzUdo;

// Hands out the static text itself, so the caller must not free it.
__attribute__((visibility("default"), used)) const char* KESLIB_GET_VERSION_KesBase() {
    return kKesBase;
}
__attribute__((visibility("default"), used)) const char* KESLIB_GET_VERSION_KesMath() {
    return kKesMath;
}
__attribute__((visibility("default"), used)) const char* KESLIB_GET_VERSION_KesSTL() {
    return kKesStl;
}
__attribute__((visibility("default"), used)) const char* KESLIB_GET_VERSION_DuzUdo() {
    return kDuzUdo;
}
}
