/*
 * Gives an error code its fixed name and joins that name to a status's message in one line.
 */
#include "trivault/Status.h"

namespace trivault {

const char* ErrorCodeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::Ok:
            return "Ok";
        case ErrorCode::IoError:
            return "IoError";
        case ErrorCode::Corrupt:
            return "Corrupt";
        case ErrorCode::Unsupported:
            return "Unsupported";
        case ErrorCode::InvalidArgument:
            return "InvalidArgument";
        case ErrorCode::NotFound:
            return "NotFound";
        case ErrorCode::Busy:
            return "Busy";
    }
    // Reached only by a value cast to ErrorCode that matches none of its members.
    return "Unknown";
}

std::string Status::ToString() const {
    if (ok()) return "Ok";
    return std::string(ErrorCodeName(m_code)) + ": " + m_message;
}

}  // namespace trivault
