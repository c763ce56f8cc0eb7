/*
 * Turns C++ source text into tokens and comments, each with the line it begins on, and can join
 * tokens back into text of one fixed form. Lexer::run() looks at the character under at_ and hands
 * over to a method for that kind of text, which moves at_ past what it took. Preprocessor
 * directives give no tokens. Literals keep their kind but lose their quotes, so whoever reads the
 * tokens has to test the kind as well as the text.
 */
#include "path_calls/cpp_tokens.hpp"

#include <array>
#include <cctype>

namespace path_calls {
namespace {

// The cast is needed here and below: the <cctype> functions have undefined behaviour for a
// negative value, which a plain char outside ASCII can be.
bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(std::string_view text) {
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    // Text that is all blanks gives an empty string; without this test, begin would be npos and
    // substr would throw.
    if (begin == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

// Longest first: the lexer takes the first that matches.
constexpr std::array<std::string_view, 22> kMultiCharPuncts = {
    "...", "<=>", "::", "->", "&&", "||", "==", "!=", "<=", ">=", "<<", "++",
    "--",  "+=",  "-=", "*=", "/=", "%=", "|=", "&=", "^=", ".*",
};

class Lexer {
public:
    explicit Lexer(std::string_view source) : s_(source) {}

    Lexed run() {
        // Serves two questions: whether a "#" begins a directive, and whether a comment trails
        // code. Blanks and comments leave it false, so a "#" after a block comment at the start of
        // a line still begins a directive.
        bool line_has_code = false;
        while (at_ < s_.size()) {
            char c = s_[at_];
            if (c == '\n') {
                ++line_;
                ++at_;
                line_has_code = false;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
                continue;
            }
            // The line number goes up but line_has_code stays as it was, since the spliced lines
            // are one line to the language.
            if (c == '\\' && at_ + 1 < s_.size() && s_[at_ + 1] == '\n') {  // a spliced line
                at_ += 2;
                ++line_;
                continue;
            }
            if (c == '#' && !line_has_code) {
                skip_directive();
                continue;
            }
            // Comments are tried before anything else that begins with "/", as punct() would take
            // the slash for an operator.
            if (c == '/' && peek(1) == '/') {
                line_comment(line_has_code);
                continue;
            }
            if (c == '/' && peek(1) == '*') {
                block_comment(line_has_code);
                continue;
            }
            line_has_code = true;
            if (is_name_start(c)) {
                name_or_prefixed_literal();
            } else if (is_digit(c) || (c == '.' && is_digit(peek(1)))) {
                number();
            } else if (c == '"') {
                // A literal that does not end on its line stops the lexing; the tokens found so
                // far are kept.
                if (!quoted('"', TokenKind::string)) break;
            } else if (c == '\'') {
                if (!quoted('\'', TokenKind::character)) break;
            } else {
                punct();
            }
        }
        return std::move(out_);
    }

private:
    // Gives '\0' past the end, so callers can look ahead without a bounds test of their own.
    char peek(std::size_t ahead) const { return at_ + ahead < s_.size() ? s_[at_ + ahead] : '\0'; }

    void add(TokenKind kind, std::string text, int line) { out_.tokens.push_back({kind, std::move(text), line}); }

    // To the end of the line, going on over spliced lines; comments in it
    // are dropped with it.
    void skip_directive() {
        // Stops on the line end without taking it, so that run() counts the line and clears
        // line_has_code.
        while (at_ < s_.size() && s_[at_] != '\n') {
            if (s_[at_] == '\\' && peek(1) == '\n') {
                at_ += 2;
                ++line_;
                continue;
            }
            if (s_[at_] == '/' && peek(1) == '*') {
                // A block comment may cross line ends, and the directive goes on after it.
                block_comment(true);
                continue;
            }
            ++at_;
        }
    }

    void line_comment(bool trailing) {
        std::size_t begin = at_ + 2;
        std::size_t end = s_.find('\n', begin);
        // The last line of a source may have no line end.
        if (end == std::string_view::npos) end = s_.size();
        out_.comments.push_back({trimmed(s_.substr(begin, end - begin)), line_, trailing});
        at_ = end;
    }

    void block_comment(bool trailing) {
        // Kept before the loop moves line_ on: a comment is recorded at the line it opens on.
        int line = line_;
        std::size_t begin = at_ + 2;
        std::size_t end = s_.find("*/", begin);
        // A comment that is never closed runs to the end of the source.
        std::size_t stop = end == std::string_view::npos ? s_.size() : end;
        for (std::size_t i = begin; i < stop; ++i)
            if (s_[i] == '\n') ++line_;
        out_.comments.push_back({trimmed(s_.substr(begin, stop - begin)), line, trailing});
        at_ = end == std::string_view::npos ? s_.size() : end + 2;
    }

    void name_or_prefixed_literal() {
        std::size_t begin = at_;
        while (at_ < s_.size() && is_name_char(s_[at_])) ++at_;
        std::string_view name = s_.substr(begin, at_ - begin);
        char next = at_ < s_.size() ? s_[at_] : '\0';
        // A prefix counts only with a quote directly after it; a variable named u or L stays an
        // identifier.
        bool raw = name == "R" || name == "u8R" || name == "uR" || name == "UR" || name == "LR";
        bool prefix = name == "u8" || name == "u" || name == "U" || name == "L";
        if (raw && next == '"') {
            raw_string(begin);
        } else if (prefix && (next == '"' || next == '\'')) {
            // The result can be ignored, because on failure quoted() has already put at_ at the
            // end, which stops run().
            quoted(next, next == '"' ? TokenKind::string : TokenKind::character);
        } else {
            add(TokenKind::identifier, std::string(name), line_);
        }
    }

    // R"delim( ... )delim": nothing inside is escaped or ends it early.
    void raw_string(std::size_t begin) {
        int line = line_;
        std::size_t open = s_.find('(', at_);
        if (open == std::string_view::npos) {
            at_ = s_.size();
            return;
        }
        // at_ is on the quote, so the delimiter is what lies between it and the "(". With the
        // delimiter x the text ends only at )x", and a plain )" inside it is passed over.
        std::string closing = ")" + std::string(s_.substr(at_ + 1, open - at_ - 1)) + "\"";
        std::size_t close = s_.find(closing, open + 1);
        std::size_t stop = close == std::string_view::npos ? s_.size() : close;
        for (std::size_t i = begin; i < stop; ++i)
            if (s_[i] == '\n') ++line_;
        add(TokenKind::string, std::string(s_.substr(open + 1, stop - open - 1)), line);
        at_ = close == std::string_view::npos ? s_.size() : close + closing.size();
    }

    // A literal from its opening quote at `at_` (after its prefix, if any);
    // false when it never ends on its line.
    bool quoted(char quote, TokenKind kind) {
        std::size_t i = at_ + 1;
        while (i < s_.size() && s_[i] != quote && s_[i] != '\n') i += s_[i] == '\\' ? 2 : 1;
        if (i >= s_.size() || s_[i] != quote) {
            at_ = s_.size();
            return false;
        }
        // The text is stored as written between the quotes, with its escapes left undecoded and
        // any prefix dropped.
        add(kind, std::string(s_.substr(at_ + 1, i - at_ - 1)), line_);
        at_ = i + 1;
        return true;
    }

    // Digits, letters, '.', digit separators and the sign of an exponent.
    void number() {
        std::size_t begin = at_;
        while (at_ < s_.size()) {
            char c = s_[at_];
            // A sign belongs to the number only right after an exponent letter: "1e+5" is one
            // token, while "1+2" is three.
            bool sign = (c == '+' || c == '-') && at_ > begin &&
                        std::string_view("eEpP").find(s_[at_ - 1]) != std::string_view::npos;
            if (is_name_char(c) || c == '.' || sign || (c == '\'' && is_name_char(peek(1)))) {
                ++at_;
                continue;
            }
            break;
        }
        add(TokenKind::number, std::string(s_.substr(begin, at_ - begin)), line_);
    }

    void punct() {
        // ">>" is not in the table, so it comes out as two ">" tokens, and matching_angle() can
        // close two template lists with it one at a time.
        for (std::string_view p : kMultiCharPuncts) {
            if (s_.substr(at_, p.size()) == p) {
                add(TokenKind::punct, std::string(p), line_);
                at_ += p.size();
                return;
            }
        }
        add(TokenKind::punct, std::string(1, s_[at_]), line_);
        ++at_;
    }

    std::string_view s_;
    std::size_t at_ = 0;
    int line_ = 1;
    Lexed out_;
};

}  // namespace

Lexed lex(std::string_view source) { return Lexer(source).run(); }

// Puts a space only between two words, so the layout of the source does not show: "f( a, b )"
// gives "f(a,b)" and "unsigned  int" gives "unsigned int". Strings and characters get their quotes
// back, but not a prefix or a raw delimiter. An `end` beyond the last token is allowed.
std::string render(const std::vector<Token>& tokens, std::size_t begin, std::size_t end) {
    std::string out;
    bool last_word = false;
    for (std::size_t i = begin; i < end && i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        bool word = t.kind == TokenKind::identifier || t.kind == TokenKind::number;
        if (word && last_word) out += ' ';
        if (t.kind == TokenKind::string) out += '"' + t.text + '"';
        else if (t.kind == TokenKind::character) out += '\'' + t.text + '\'';
        else out += t.text;
        last_word = word;
    }
    return out;
}

}  // namespace path_calls
