#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// One error list; the enum and the names are generated from it so they never drift apart.
#define M_STATUS_CODES(X) \
    X(Ok)                 \
    X(IoError)            \
    X(Corrupt)            \
    X(Unsupported)        \
    X(InvalidArgument)    \
    X(NotFound)

enum class StatusCode : uint8_t {
#define X(name) name,
    M_STATUS_CODES(X)
#undef X
};

const char* StatusCodeName(StatusCode c);

// Success costs nothing (a null pointer); an error carries a code and a short lower-case message.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(const Status& other);
    Status& operator=(const Status& other);
    Status(Status&&) noexcept = default;
    Status& operator=(Status&&) noexcept = default;
    ~Status();

    static Status Ok() { return {}; }
    static Status IoError(std::string_view what) { return {StatusCode::IoError, what}; }
    static Status Corrupt(std::string_view what) { return {StatusCode::Corrupt, what}; }
    static Status Unsupported(std::string_view what) { return {StatusCode::Unsupported, what}; }
    static Status InvalidArgument(std::string_view what) {
        return {StatusCode::InvalidArgument, what};
    }
    static Status NotFound(std::string_view what) { return {StatusCode::NotFound, what}; }

    bool ok() const { return !m_detail; }
    StatusCode code() const;
    std::string_view message() const;
    std::string ToString() const;  // "Corrupt: chunk overruns parent"

private:
    // Complete here: the inline defaulted members destroy m_detail in every translation unit.
    struct Detail {
        StatusCode code;
        std::string message;
    };
    Status(StatusCode code, std::string_view what);
    std::unique_ptr<Detail> m_detail;
};

#define M_RETURN_IF_ERROR(expr)                            \
    do {                                                   \
        if (Status m_s_ = (expr); !m_s_.ok()) return m_s_; \
    } while (0)
