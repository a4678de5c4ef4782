#pragma once
// The result of an operation whose failure the caller must handle: a value
// (nothing, for Expected<void>) or an error with the context of where it
// arose. C++20 has no std::expected yet; this is the part of it we use.
//
// The error type is Error, a message, unless an operation has a richer one
// (OssResult's OssError). error() hands out the message text of an Error and
// the error itself of any other type.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quevra {

struct Error {
    std::string message;
};

inline Error make_error(std::string message) {
    return Error{std::move(message)};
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

  private:
    std::optional<E> error_;
};

} // namespace quevra
