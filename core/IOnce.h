#pragma once

#include <boost/noncopyable.hpp>

namespace orx {
namespace util {
namespace hidden {

// The functor run once (through boost::call_once) to create a function-local
// static on first use from any thread.
class IOnce : private boost::noncopyable {
public:
    virtual void operator()() = 0;

protected:
    ~IOnce() {}
};

// How many times a caller yields while another thread finishes a one-time creation.
enum { kMaxSpinWaits = 1000000 };

}  // namespace hidden
}  // namespace util
}  // namespace orx
