#pragma once

#include <string>
#include <string_view>

namespace trivault {

// What went wrong, in the words a caller can act on.
enum class ErrorCode {
    Ok,
    IoError,          // a file could not be read or written
    Corrupt,          // a file is damaged or is not what its name says
    Unsupported,      // a file format or an operation this build does not handle
    InvalidArgument,  // a name, an index or a coordinate that cannot be taken
    NotFound,         // no such file, or no part of that name
    Busy,             // another program replaced the archive since it was read
};

// "IoError", "NotFound", ...
const char* ErrorCodeName(ErrorCode code);

// The result of an operation: Ok, or a code and a message that names the file or part and the
// reason ("parts.vnx: the file is damaged: ...").
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(ErrorCode code, std::string message) : m_code(code), m_message(std::move(message)) {}

    bool ok() const { return m_code == ErrorCode::Ok; }
    ErrorCode code() const { return m_code; }
    const std::string& message() const { return m_message; }
    // "NotFound: parts.vnx: no part named gear"; "Ok" for success.
    std::string ToString() const;

private:
    ErrorCode m_code = ErrorCode::Ok;
    std::string m_message;
};

}  // namespace trivault
