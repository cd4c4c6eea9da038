/*
 * Keeps a result as a code and a text behind one owned pointer, where null reads as Ok with no
 * message. The accessors test that pointer before using it, and copies duplicate the detail, so
 * two objects never share one.
 */
#include "foundation/Status.h"

const char* StatusCodeName(StatusCode c) {
    switch (c) {
#define X(name)            \
    case StatusCode::name: \
        return #name;
        M_STATUS_CODES(X)
#undef X
    }
    // Reached only by a value outside the list, such as one cast from an integer.
    return "Unknown";
}

Status::Status(StatusCode code, std::string_view what)
    : m_detail(std::make_unique<Detail>(Detail{code, std::string(what)})) {}

Status::Status(const Status& other)
    : m_detail(other.m_detail ? std::make_unique<Detail>(*other.m_detail) : nullptr) {}

Status& Status::operator=(const Status& other) {
    if (this != &other)
        m_detail = other.m_detail ? std::make_unique<Detail>(*other.m_detail) : nullptr;
    return *this;
}

Status::~Status() = default;

StatusCode Status::code() const { return m_detail ? m_detail->code : StatusCode::Ok; }

std::string_view Status::message() const {
    return m_detail ? std::string_view(m_detail->message) : std::string_view();
}

std::string Status::ToString() const {
    if (!m_detail) return StatusCodeName(StatusCode::Ok);
    std::string text = StatusCodeName(m_detail->code);
    text += ": ";
    text += m_detail->message;
    return text;
}
