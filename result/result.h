// The one way a step below the command line says whether it worked: a Status is ok
// or carries the reason it failed, a Result<T> holds the T it made or that reason.
// Reasons are plain text for a person ("cannot create folder /x: Permission denied");
// Qt-facing code turns them into a QString where it shows them.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quorvel {

// A failure on its way to becoming a Status or a Result<T>:
//     return quorvel::Failure{"no end-of-file record"};
struct Failure
{
    std::string reason;
};

class [[nodiscard]] Status
{
public:
    // Ok.
    Status() = default;
    Status(Failure failure) : m_failed(true), m_reason(std::move(failure.reason)) {}

    static Status Ok() { return {}; }

    bool IsOk() const { return !m_failed; }
    explicit operator bool() const { return IsOk(); }
    // Why it failed; empty when ok.
    const std::string &Reason() const { return m_reason; }

private:
    bool m_failed = false;
    std::string m_reason;
};

template <typename T>
class [[nodiscard]] Result
{
public:
    Result(T value) : m_content(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_content(std::in_place_index<1>, std::move(failure)) {}

    bool IsOk() const { return m_content.index() == 0; }
    explicit operator bool() const { return IsOk(); }

    // The value; asking for it from a failed result throws std::bad_variant_access.
    T &Value() & { return std::get<0>(m_content); }
    const T &Value() const & { return std::get<0>(m_content); }
    T &&Value() && { return std::get<0>(std::move(m_content)); }
    T &operator*() & { return Value(); }
    const T &operator*() const & { return Value(); }
    T *operator->() { return &Value(); }
    const T *operator->() const { return &Value(); }

    // Why it failed; empty when ok.
    const std::string &Reason() const
    {
        static const std::string none;
        return IsOk() ? none : std::get<1>(m_content).reason;
    }
    // Whether it worked, without the value.
    Status ToStatus() const { return IsOk() ? Status() : Status(Failure{Reason()}); }

private:
    std::variant<T, Failure> m_content;
};

} // namespace quorvel
