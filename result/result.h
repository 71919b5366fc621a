// The one way a step below the command line says whether it worked: a Status is ok
// or carries the reason it failed, a Result<T> holds the T it made or that reason,
// and a Result<T, Kind> that reason with the kind of failure its callers switch on.
// Reasons are plain text for a person ("cannot create folder /x: Permission denied");
// Qt-facing code turns them into a QString where it shows them.
#pragma once

#include <string>
#include <type_traits>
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

// A failure of one of the kinds a step tells apart, for callers that switch on how it
// failed, on its way to becoming a Result<T, Kind>:
//     return quorvel::KindedFailure{HexReadFailure::TooLarge, "3000000000 bytes"};
template <typename Kind>
struct KindedFailure
{
    KindedFailure(Kind failureKind, std::string failureReason) : kind(failureKind), reason(std::move(failureReason)) {}

    Kind kind;
    std::string reason;
};

// The T made, or the reason it was not; with a Kind (an enum of the ways the step
// fails), the reason comes with its kind.
template <typename T, typename Kind = void>
class [[nodiscard]] Result
{
public:
    using FailureType = std::conditional_t<std::is_void_v<Kind>, Failure, KindedFailure<Kind>>;

    Result(T value) : m_content(std::in_place_index<0>, std::move(value)) {}
    Result(FailureType failure) : m_content(std::in_place_index<1>, std::move(failure)) {}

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
    // How it failed; asking it of a result that holds its value throws
    // std::bad_variant_access.
    Kind FailureKind() const
        requires(!std::is_void_v<Kind>)
    {
        return std::get<1>(m_content).kind;
    }
    // Whether it worked, without the value.
    Status ToStatus() const { return IsOk() ? Status() : Status(Failure{Reason()}); }

private:
    std::variant<T, FailureType> m_content;
};

} // namespace quorvel
