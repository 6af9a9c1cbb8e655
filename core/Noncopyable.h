#pragma once

namespace orx {
namespace util {
namespace hidden {

// Base for classes that must not be copied, without pulling in Boost.
class Noncopyable {
protected:
    Noncopyable() {}
    ~Noncopyable() {}

public:
    Noncopyable(Noncopyable const&) = delete;
    Noncopyable& operator=(Noncopyable const&) = delete;
};

}  // namespace hidden
}  // namespace util
}  // namespace orx
