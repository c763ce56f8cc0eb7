#pragma once
// In the sanitizer build a report ends a child process with a status of its
// own: the test fails with the report, whatever status it expected (a failure
// status included).
#include <gtest/gtest.h>

#include <string>

namespace orik::test {

inline void expect_no_sanitizer_report([[maybe_unused]] int status, [[maybe_unused]] const std::string& err) {
#ifdef ORIK_SANITIZER_EXIT_STATUS
    if (status == ORIK_SANITIZER_EXIT_STATUS) ADD_FAILURE() << "sanitizer report from a child process:\n" << err;
#endif
}

}  // namespace orik::test
