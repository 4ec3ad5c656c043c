// A value or a failure message.
//
// Every fallible operation in Reelcard answers a Result: either its value or one plain
// English message that callers pass on unchanged. Exceptions never cross module borders.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace reelcard {

// The failure half of a Result; build one with fail(), or with tool_failure() where the
// message is a tool's own account.
struct Failure {
    std::string message;
    // The message is what a tool said when it failed (its exit and the last lines it wrote),
    // or a technical account of what it answered: the render puts what could not be done
    // before it, in the user's words.
    bool from_tool = false;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }
inline Failure tool_failure(std::string message) { return Failure{std::move(message), true}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(state_).message; }
    Failure failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

// Result of an operation that has no value to give back.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return failure_.message; }
    Failure failure() const { return failure_; }

private:
    Failure failure_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace reelcard
