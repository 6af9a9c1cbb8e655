#pragma once

#include <memory>

// NBString reports its own faults through the assertion header, which brings
// this one in; the reason is therefore held behind a pointer so that this
// header needs no complete NBString.
class NBString;

// Root of every exception of the library. Deliberately not derived from
// std::exception: handlers catch NBThrowable, NBException or the concrete class.
class NBThrowable {
public:
    NBThrowable() = default;
    NBThrowable(NBThrowable const&) = default;
    NBThrowable& operator=(NBThrowable const&) = default;
    virtual ~NBThrowable();
};

class NBException : public NBThrowable {
public:
    NBException();
    explicit NBException(NBString const& reason);
    NBException(NBException const& other);
    NBException& operator=(NBException const& other);
    ~NBException() override;

    NBString const& getReason() const;

private:
    std::unique_ptr<NBString> m_reason;
};

// The general failure.
class FailedException : public NBException {
public:
    FailedException() = default;
    explicit FailedException(NBString const& reason) : NBException(reason) {}
};

namespace orx {
namespace util {

// Builds (does not throw) an exception whose reason is the system's message
// for the current errno. Provided for FailedException.
template <class E>
E lastNativeErrorToException();

template <>
FailedException lastNativeErrorToException<FailedException>();

}  // namespace util
}  // namespace orx
