#pragma once
// One check for "this call fails with exactly this message".
#include <gtest/gtest.h>

#include <string>

#include "util/error.hpp"

namespace orik {

// `call` must throw an orik::Error whose full text is `text`; `label` names
// the case in a failure.
template <class Call>
void expect_error(Call&& call, const std::string& text, const std::string& label = {}) {
    try {
        call();
        ADD_FAILURE() << label << ": no error; expected \"" << text << "\"";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), text) << label;
    }
}

}  // namespace orik
