#pragma once
// C++ source text cut into tokens, enough to find calls and the functions
// they are written in: comments and preprocessor lines are set apart,
// string and character literals (raw ones too) are single tokens, so
// nothing inside them is ever read as code.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace path_calls {

enum class TokenKind : std::uint8_t {
    identifier,  // a name or a keyword
    number,
    string,      // text: what stands between the quotes (or the raw delimiters), as written
    character,
    punct,       // one operator or punctuator: "::", "->", "&&", "==", "(", ...
};

struct Token {
    TokenKind kind = TokenKind::punct;
    std::string text;
    int line = 0;  // 1-based
};

struct Comment {
    std::string text;      // without the comment markers, trimmed
    int line = 0;          // where it starts
    bool trailing = false; // code stands before it on its line
};

struct Lexed {
    std::vector<Token> tokens;
    std::vector<Comment> comments;
};

// Never fails: text it cannot read (an unterminated literal) ends the
// tokens there.
Lexed lex(std::string_view source);

// Tokens joined as code is written compactly: no space, except between two
// names or numbers ("const char"); a string literal in its quotes.
std::string render(const std::vector<Token>& tokens, std::size_t begin, std::size_t end);

}  // namespace path_calls
