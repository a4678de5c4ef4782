#pragma once
// The result of an operation whose failure the caller must handle: a value
// (nothing, for Expected<void>) or an error with the context of where it
// arose. C++20 has no std::expected yet; this is the part of it we use.
//
// The error type is Error, a kind and a message, unless an operation has a
// richer one (StoreResult's StoreError, which has a kind too). Callers act on the
// kind, never on the text: the text is the detail for a log line or a person.
// error() hands out the message text of an Error and the error itself of any
// other type; failure() the error itself of any type.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quevra {

// What a caller may act on. Most failures are only reported, so they stay
// Failed; a kind is added when some caller treats it apart.
enum class ErrorKind {
    Failed,         // reported, not told apart
    NoAnswer,       // a peer gave no answer (connection, TLS, time limit)
    Refused,        // a peer answered with an error of its own (its code in StoreError)
    BadAnswer,      // an answer of success without what it must carry
    FileUnreadable, // a local file cannot be read, or vanished
    FileChanged,    // a local file is not in the state it was hashed in any more
    CrcMismatch,    // stored bytes differ from the file's
    TooManyParts,   // a file too large for the part count allowed
    Stopped,        // the run is stopping
    Paused,         // the run is paused: the work goes on once it resumes
};

// A few words naming the kind, for log lines.
inline const char* kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Failed:
        return "failed";
    case ErrorKind::NoAnswer:
        return "no answer";
    case ErrorKind::Refused:
        return "refused";
    case ErrorKind::BadAnswer:
        return "bad answer";
    case ErrorKind::FileUnreadable:
        return "file unreadable";
    case ErrorKind::FileChanged:
        return "file changed";
    case ErrorKind::CrcMismatch:
        return "CRC-64 mismatch";
    case ErrorKind::TooManyParts:
        return "too many parts";
    case ErrorKind::Stopped:
        return "stopped";
    case ErrorKind::Paused:
        return "paused";
    }
    return "failed";
}

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::Failed;
};

inline Error make_error(std::string message, ErrorKind kind = ErrorKind::Failed) {
    return Error{std::move(message), kind};
}

namespace detail {
template <class E> const E& error_view(const E& e) {
    return e;
}
inline const std::string& error_view(const Error& e) {
    return e.message;
}
} // namespace detail

template <class T, class E = Error> class [[nodiscard]] Expected {
  public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    decltype(auto) error() const { return detail::error_view(std::get<1>(v_)); }
    const E& failure() const { return std::get<1>(v_); }

  private:
    std::variant<T, E> v_;
};

// Success carries nothing: `return {};`.
template <class E> class [[nodiscard]] Expected<void, E> {
  public:
    Expected() = default;
    Expected(E error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }

    decltype(auto) error() const { return detail::error_view(*error_); }
    const E& failure() const { return *error_; }

  private:
    std::optional<E> error_;
};

} // namespace quevra
