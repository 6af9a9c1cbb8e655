#pragma once
// What an action prints on standard output: the failed assertions of the
// library under test, among others, are only reported there.
#include <gtest/gtest.h>

#include <string>

namespace testsupport {

template <class F>
std::string stdoutOf(F&& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

}  // namespace testsupport
