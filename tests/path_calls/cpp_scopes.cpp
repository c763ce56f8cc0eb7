/*
 * Splits a token list into statements at namespace and class scope, records what they declare, and
 * labels tokens with the function or variable they belong to. Scanner::run() walks the tokens,
 * sending a ";" to finish() and a "{" to brace(), which asks classify() what the brace opens.
 * Namespaces and classes are entered by pushing a Scope, while function bodies and initialisers
 * are jumped over whole with matching(). Both ways label tokens through name_tokens(), where the
 * first label a token gets is the one it keeps.
 */
#include "path_calls/cpp_scopes.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace path_calls {
namespace {

// The kind is tested as well as the text, because a literal's token holds its text without quotes:
// the string "{" would otherwise count as an opening brace and upset the depth.
bool is(const Token& t, std::string_view text) {
    return t.kind != TokenKind::string && t.kind != TokenKind::character && t.text == text;
}
bool is_identifier(const Token& t) { return t.kind == TokenKind::identifier; }
bool opens(const Token& t) { return is(t, "(") || is(t, "[") || is(t, "{"); }
bool closes(const Token& t) { return is(t, ")") || is(t, "]") || is(t, "}"); }

// Names whose "(" opens no parameter list.
constexpr std::array<std::string_view, 11> kNotParameters = {
    "decltype", "alignas", "__attribute__", "noexcept", "sizeof", "alignof",
    "static_assert", "requires", "throw", "__declspec", "typeof",
};

bool opens_no_parameters(const Token& t) {
    return is_identifier(t) && std::find(kNotParameters.begin(), kNotParameters.end(), t.text) != kNotParameters.end();
}

struct Scope {
    bool is_class = false;
    std::string name;  // a class's, qualified by the classes around it
};

// What a "{" at namespace or class scope opens.
enum class Opens { scope_of_namespace, scope_of_class, function_body, member_initialiser, variable };

// The two parameter indices mean something only for function_body and member_initialiser;
// classify() leaves them 0 for the rest.
struct Classified {
    Opens what = Opens::variable;
    std::string name;               // a class's or a function's, as written
    std::size_t params_open = 0;    // a function's
    std::size_t params_close = 0;
};

class Scanner {
public:
    explicit Scanner(std::string_view source) {
        Lexed lexed = lex(source);
        out_.tokens = std::move(lexed.tokens);
        out_.comments = std::move(lexed.comments);
        // -1 marks a token as not yet named; name_tokens() fills in only such tokens.
        out_.enclosing.assign(out_.tokens.size(), -1);
    }

    ScannedFile run() {
        const std::vector<Token>& t = out_.tokens;
        std::size_t start = 0;
        // `start` is the first token of the statement being read. Each branch that ends a
        // statement moves it on, so that the next one is classified without leftovers of the last.
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (is(t[i], ";")) {
                finish(start, i);
                start = i + 1;
            } else if (is(t[i], "}")) {
                // The outermost Scope is never popped, even by a "}" too many, so scopes_.back()
                // stays valid throughout.
                if (scopes_.size() > 1) scopes_.pop_back();
                start = i + 1;
            } else if (is(t[i], ":") && scopes_.back().is_class && i == start + 1 &&
                       (is(t[start], "public") || is(t[start], "private") || is(t[start], "protected"))) {
                // Drops "public:" and the like, which would otherwise become the first tokens of
                // the next member's statement. A "::" is a token of its own and cannot be taken
                // for this ":".
                start = i + 1;
            } else if (is(t[i], "{")) {
                // Gives the last token dealt with, and the loop's ++i steps past it: the "{"
                // itself for a scope that is entered, the matching "}" for a group that is jumped
                // over.
                i = brace(start, i, start);
            }
        }
        return std::move(out_);
    }

private:
    // Handles the "{" at `i` ending the statement begun at `start`; gives
    // the index to go on after, and moves `next_start` past what it ended.
    std::size_t brace(std::size_t start, std::size_t i, std::size_t& next_start) {
        const std::vector<Token>& t = out_.tokens;
        Classified c = classify(start, i);
        switch (c.what) {
        case Opens::scope_of_namespace:
            // Pushed only so that the closing "}" has something to pop. A namespace adds nothing
            // to the names declared in it.
            scopes_.push_back({false, scopes_.back().name});
            next_start = i + 1;
            return i;
        case Opens::scope_of_class:
            // The name is built from the scope around it before the push, so Inner within Outer is
            // stored as "Outer::Inner" and its members need only this one prefix.
            scopes_.push_back({true, qualified(c.name)});
            next_start = i + 1;
            return i;
        case Opens::function_body: {
            std::size_t close = matching(t, i);
            // last_line is the line of the "{", not of the closing brace, so the two lines span
            // the signature.
            Declaration d{qualified(c.name), true, true, c.params_open, c.params_close, t[start].line, t[i].line};
            // Labels from the start of the statement, so the return type, parameters and member
            // initialisers belong to the function along with its body.
            name_tokens(start, close + 1, d.name);
            out_.declarations.push_back(std::move(d));
            next_start = close + 1;
            return close;
        }
        case Opens::member_initialiser:
            // In "A() : x_{1} { }" this is the brace after x_. next_start is left alone, so the
            // body's "{" is classified again from the same start, and the parameters are found
            // once more.
            return matching(t, i);  // the statement goes on to the body
        case Opens::variable:
            // Only the braces are labelled here; finish() labels the rest of the statement under
            // the same name when it meets the ";".
            name_tokens(i, matching(t, i) + 1, qualified(variable_name(start, i)));
            return matching(t, i);  // the statement goes on to its ";"
        }
        return i;
    }

    // A statement at namespace or class scope ended by ";" in [start, end).
    void finish(std::size_t start, std::size_t end) {
        const std::vector<Token>& t = out_.tokens;
        std::size_t from = skip_template_heads(start, end);
        // The ";" after a class's closing brace leaves an empty statement, which declares nothing.
        if (from >= end) return;
        // A "template" still standing here had no "<" after it, as in an explicit instantiation.
        for (std::string_view word : {"using", "typedef", "friend", "namespace", "static_assert", "template"})
            if (is(t[from], word)) return;
        // Three tokens leave room for "enum class Mode;".
        if (is_class_key(t[from]) && end - from <= 3) return;  // a class declared ahead
        std::size_t params = find_parameters(from, end);
        Declaration d;
        d.first_line = t[from].line;
        d.last_line = t[end].line;
        // In "bool f() = delete" the "(" comes before the "=", so it is a function; in "int n =
        // f(1)" the "=" comes first, so it is a variable.
        if (params < end && !is(t[params], "=")) {
            d.function = true;
            d.params_open = params;
            d.params_close = matching(t, params);
            d.name = qualified(name_before(params));
        } else {
            d.name = qualified(variable_name(from, end));
        }
        name_tokens(start, end + 1, d.name);
        out_.declarations.push_back(std::move(d));
    }

    Classified classify(std::size_t start, std::size_t end) const {
        const std::vector<Token>& t = out_.tokens;
        std::size_t from = skip_template_heads(start, end);
        while (from < end && (is(t[from], "inline") || is(t[from], "export"))) ++from;
        if (from < end && is(t[from], "namespace")) return Classified{Opens::scope_of_namespace, {}, 0, 0};
        if (from + 1 < end && is(t[from], "extern") && t[from + 1].kind == TokenKind::string)
            return Classified{Opens::scope_of_namespace, {}, 0, 0};
        if (from == end) return Classified{Opens::variable, {}, 0, 0};  // a bare block: an initialiser's braces
        // "struct stat read_it() {" also begins with a class key. class_head() gives nothing for
        // it, and the statement goes on to be tested as a function.
        if (is_class_key(t[from])) {
            if (auto name = class_head(from, end)) return Classified{Opens::scope_of_class, *name, 0, 0};
        }
        std::size_t params = find_parameters(from, end);
        if (params >= end || is(t[params], "=")) return Classified{Opens::variable, {}, 0, 0};
        Classified c{Opens::function_body, name_before(params), params, matching(t, params)};
        // After the parameters, a single ":" begins a constructor's member
        // initialisers, whose own braces come before the body's.
        for (std::size_t k = c.params_close + 1; k < end; ++k) {
            if (opens(t[k])) k = matching(t, k);
            else if (is(t[k], ":")) {
                // The token before the "{" decides. In "A() : x_{1}, y_(2) {" the first brace
                // follows the name x_ and opens an initialiser; the second follows ")" and opens
                // the body. Without a ":" this is not asked, so "const {" opens a body.
                const Token& before = t[end - 1];
                if (is_identifier(before) || is(before, ">")) c.what = Opens::member_initialiser;
                break;
            }
        }
        return c;
    }

    // The name of the class whose head is [from, end), or nothing when
    // the class key begins something else ("struct stat st {}").
    std::optional<std::string> class_head(std::size_t from, std::size_t end) const {
        const std::vector<Token>& t = out_.tokens;
        std::size_t k = from + 1;
        if (is(t[from], "enum") && k < end && (is(t[k], "class") || is(t[k], "struct"))) ++k;
        // Steps over attributes and alignas(...) standing between the class key and the name.
        while (k < end && (is(t[k], "[") || is(t[k], "alignas")))
            k = is(t[k], "[") ? matching(t, k) + 1 : matching(t, k + 1) + 1;
        // An unnamed class still opens a scope. The empty name says so, while nullopt says that no
        // class begins here.
        if (k == end) return std::string();
        std::string name;
        // Keeps the last part of a qualified name and drops template arguments: "A::B<int>" gives
        // "B".
        while (k < end && is_identifier(t[k])) {
            name = t[k].text;
            ++k;
            if (k < end && is(t[k], "<")) k = skip_angles(k, end);
            if (k < end && is(t[k], "::")) ++k;
            else break;
        }
        if (name.empty()) return std::nullopt;
        if (k == end || is(t[k], "final") || is(t[k], ":")) return name;
        return std::nullopt;
    }

    // The first "(" at depth 0 in [from, end) that opens a parameter list,
    // or the first "=" at depth 0 before it (an initialiser: no function);
    // `end` for neither.
    std::size_t find_parameters(std::size_t from, std::size_t end) const {
        const std::vector<Token>& t = out_.tokens;
        for (std::size_t k = from; k < end; ++k) {
            // The "=" of "operator=" is part of a name and begins no initialiser.
            if (is(t[k], "=") && !(k > from && is(t[k - 1], "operator"))) return k;
            if (is(t[k], "(")) {
                // In "operator()(int a)" the first pair of brackets belongs to the name; the scan
                // jumps over it and returns the second "(".
                if (k > from && is(t[k - 1], "operator")) {  // operator()
                    k = matching(t, k);
                    continue;
                }
                if (k > from && opens_no_parameters(t[k - 1])) {
                    k = matching(t, k);
                    continue;
                }
                return k;
            }
            // Goes past "[...]" and "{...}" whole, so that a "(" inside them is not taken for a
            // parameter list.
            if (opens(t[k])) k = matching(t, k);
        }
        return end;
    }

    // The function's name as written before its parameters at `params`.
    std::string name_before(std::size_t params) const {
        const std::vector<Token>& t = out_.tokens;
        std::size_t q = params;
        std::string name;
        std::size_t back = 0;  // operator tokens ("()", "==", ">" ">") before params
        // For "operator>>(" this counts two ">" tokens back and finds "operator" before them,
        // giving "operator>>". For a plain "f(" it stays 0 and the name is taken below.
        while (back < 3 && q > back && !is_identifier(t[q - 1 - back]) && t[q - 1 - back].kind == TokenKind::punct)
            ++back;
        if (back > 0 && q > back && is(t[q - 1 - back], "operator")) {
            name = "operator" + render(t, q - back, q);
            q -= back + 1;
        } else if (q > 0 && is_identifier(t[q - 1])) {
            name = t[q - 1].text;
            q -= 1;
            if (q > 0 && is(t[q - 1], "~")) name = "~" + name, q -= 1;
            else if (q > 0 && is(t[q - 1], "operator")) name = "operator " + name, q -= 1;
        } else {
            return "(unnamed)";
        }
        // Adds the owners written before the name, so a definition "void A::f()" outside its class
        // gets the name that qualified() gives the declaration inside it.
        while (q >= 2 && is(t[q - 1], "::") && is_identifier(t[q - 2])) {
            name = t[q - 2].text + "::" + name;
            q -= 2;
        }
        return name;
    }

    // The last name at depth 0 before an initialiser or the end.
    std::string variable_name(std::size_t from, std::size_t end) const {
        const std::vector<Token>& t = out_.tokens;
        std::string name = "(file scope)";
        for (std::size_t k = from; k < end; ++k) {
            if (is(t[k], "=")) break;
            if (opens(t[k])) {
                // Goes past an array's size, as the constant in "buf[kSize]" would otherwise
                // replace buf as the last name seen.
                if (!is(t[k], "[")) break;
                k = matching(t, k);
            } else if (is_identifier(t[k])) {
                name = t[k].text;
            }
        }
        return name;
    }

    std::size_t skip_template_heads(std::size_t from, std::size_t end) const {
        const std::vector<Token>& t = out_.tokens;
        while (from + 1 < end && is(t[from], "template") && is(t[from + 1], "<")) from = skip_angles(from + 1, end);
        return from;
    }

    // Past the "<...>" group opening at `open`.
    std::size_t skip_angles(std::size_t open, std::size_t end) const {
        // An angle bracket that is never closed gives the end of all tokens; min brings that back
        // to the end of this statement.
        return std::min(matching_angle(out_.tokens, open) + 1, end);
    }

    // With enum among these, an enum's braces are entered as a scope. Its enumerators end in no
    // ";", so they are not declared.
    static bool is_class_key(const Token& t) {
        return is(t, "class") || is(t, "struct") || is(t, "union") || is(t, "enum");
    }

    // A name as written, inside the classes around it.
    std::string qualified(const std::string& name) const {
        const std::string& owner = scopes_.back().name;
        if (!scopes_.back().is_class || owner.empty()) return name;
        return owner + "::" + name;
    }

    void name_tokens(std::size_t begin, std::size_t end, const std::string& name) {
        // Overloads share one entry, since a name already present is used again.
        auto found = std::find(out_.names.begin(), out_.names.end(), name);
        int index = static_cast<int>(found - out_.names.begin());
        if (found == out_.names.end()) out_.names.push_back(name);
        for (std::size_t k = begin; k < end && k < out_.enclosing.size(); ++k)
            if (out_.enclosing[k] < 0) out_.enclosing[k] = index;
    }

    ScannedFile out_;
    std::vector<Scope> scopes_{Scope{}};
};

}  // namespace

// Counts the three kinds of bracket together without comparing them. When nothing closes the group
// the result is one past the last token, so a caller must not index with it unchecked.
std::size_t matching(const std::vector<Token>& tokens, std::size_t open) {
    int depth = 0;
    for (std::size_t k = open; k < tokens.size(); ++k) {
        if (opens(tokens[k])) ++depth;
        else if (closes(tokens[k]) && --depth == 0) return k;
    }
    return tokens.size();
}

// Jumps over bracketed groups, so the ">" in "<(a > b)>" closes nothing. "A<B<C>>" goes to depth 2
// and back to 0 because the lexer gives its ">>" as two tokens.
std::size_t matching_angle(const std::vector<Token>& tokens, std::size_t open) {
    int depth = 0;
    for (std::size_t k = open; k < tokens.size(); ++k) {
        if (is(tokens[k], "<")) ++depth;
        else if (is(tokens[k], ">") && --depth == 0) return k;
        else if (opens(tokens[k])) k = matching(tokens, k);
    }
    return tokens.size();
}

const std::string& ScannedFile::function_of(std::size_t i) const {
    // Static because a reference to it is returned. The other result refers into `names`, and
    // lasts no longer than this ScannedFile.
    static const std::string none = "(file scope)";
    return i < enclosing.size() && enclosing[i] >= 0 ? names[static_cast<std::size_t>(enclosing[i])] : none;
}

ScannedFile scan(std::string_view source) { return Scanner(source).run(); }

}  // namespace path_calls
