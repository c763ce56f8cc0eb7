#pragma once
// Which function each token of a C++ source is written in, and what the
// file declares at namespace and class scope: a scan by brace depth and the
// last signature seen, not a parser, but right on code written as this
// project writes it. A lambda's body belongs to the function it is written
// in; a token of a variable's initialiser at namespace or class scope to
// that variable.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "path_calls/cpp_tokens.hpp"

namespace path_calls {

struct Declaration {
    // Qualified by the classes around it and as written: "read_file",
    // "RegularFile::try_open", a constructor "RegularFile::RegularFile", a
    // data member "ProcessOptions::cwd".
    std::string name;
    bool function = false;    // it has a parameter list
    bool definition = false;  // a body follows
    // Token indices of the parameter list's "(" and ")" (functions only).
    std::size_t params_open = 0;
    std::size_t params_close = 0;
    int first_line = 0;
    int last_line = 0;
};

struct ScannedFile {
    std::vector<Token> tokens;
    std::vector<Comment> comments;
    std::vector<Declaration> declarations;

    // The function (or namespace-scope variable) token `i` is written in,
    // "(file scope)" for none.
    const std::string& function_of(std::size_t i) const;

    std::vector<std::string> names;  // the functions named, once each
    std::vector<int> enclosing;      // per token: its index in `names`, -1 for none
};

ScannedFile scan(std::string_view source);

// The index of the token that closes the bracket at `open` ("(", "[" or
// "{", counting all three); the end of the tokens when it is never closed.
std::size_t matching(const std::vector<Token>& tokens, std::size_t open);
// The same for the template arguments' "<" at `open`: the ">" that closes it.
std::size_t matching_angle(const std::vector<Token>& tokens, std::size_t open);

}  // namespace path_calls
