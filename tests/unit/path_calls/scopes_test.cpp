// The scan that names the function each call is written in: the spots of
// C++ where counting braces and reading the last signature goes wrong
// unless it is done with care.
#include <gtest/gtest.h>

#include <string>

#include "path_calls/cpp_scopes.hpp"

namespace path_calls {
namespace {

// Feeds small C++ sources to scan() and checks the three results it returns: the function that
// holds a token, the split between code and comments, and the recorded declarations. The table
// test finds the token here by its text and passes its index to function_of(). The other tests
// keep their sources inline and index the token, comment and declaration lists directly, after
// checking a size or through at(). Line numbers count from 1 throughout.
struct ScopeCase {
    const char* what;
    const char* source;  // holds one call of here()
    // Classes around the function are part of the name, as in A::B::f, but namespaces are not. For
    // a call in an initialiser at namespace scope this is the variable's name.
    const char* function;
    // The line of the call itself, not of the signature. Lines joined by a backslash still count
    // one by one, so the spliced #define case expects 5.
    int line;
};

// Each source may hold here as an identifier just once, since the test keeps a single index. The
// braces are the point of many cases: the line Walk::Walk(int fd) : fd_{fd}, names_{1, 2}, n_(3) {
// opens three, and only the third begins the body.
const ScopeCase kScopeCases[] = {
    {"a plain function", "void f(int a) {\n  here();\n}\n", "f", 2},
    {"a signature over several lines",
     "[[nodiscard]] static std::vector<std::string>\nlong_one(const std::string& a,\n         int b) {\n  here();\n}\n",
     "long_one", 4},
    {"namespaces, named, unnamed and nested",
     "namespace a { namespace { void g() {} }\nnamespace b::c {\nint f() { return here(); }\n} }\n", "f", 3},
    {"a lambda belongs to the function it is written in",
     "void outer() {\n  auto l = [&](int x) { if (x) { here(); } };\n  l(1);\n}\n", "outer", 2},
    {"a lambda given as an argument",
     "void outer() {\n  std::sort(v.begin(), v.end(), [](int a, int b) {\n    return here(a) < b;\n  });\n}\n", "outer",
     3},
    {"a member defined in its class", "struct Walk {\n  int n = 0;\n  void step() { here(); }\n};\n", "Walk::step", 3},
    {"a member defined outside its class", "int Walk::State::step(int x) const noexcept {\n  return here();\n}\n",
     "Walk::State::step", 2},
    {"a nested class", "class A {\npublic:\n  struct B {\n    void f() { here(); }\n  };\n};\n", "A::B::f", 4},
    {"operator()", "struct Less {\n  bool operator()(int a, int b) const { return here(); }\n};\n", "Less::operator()",
     2},
    {"operator= is no initialiser", "X& X::operator=(X&& o) noexcept {\n  here();\n  return *this;\n}\n",
     "X::operator=", 2},
    {"a destructor", "Walk::~Walk() {\n  here();\n}\n", "Walk::~Walk", 2},
    {"a constructor's member initialisers in braces",
     "Walk::Walk(int fd) : fd_{fd}, names_{1, 2}, n_(3) {\n  here();\n}\n", "Walk::Walk", 2},
    {"a call among a constructor's member initialisers",
     "struct F {\n  F(const P& p) : fd_(here(p)), size_{0} {}\n};\n", "F::F", 2},
    {"a template function returning decltype(auto)",
     "template <typename Work, typename = int>\ndecltype(auto) run(Work&& w) {\n  return here(w);\n}\n", "run", 3},
    {"braces in strings, characters, raw strings and comments",
     "void f() {\n  const char* a = \"}{\"; char b = '}';\n  auto r = R\"x(} \" { )\" )x\";\n  // }\n  /* } */\n  "
     "here();\n}\nvoid g() {}\n",
     "f", 6},
    {"braces on preprocessor lines, spliced ones too",
     "#define OPEN {\n#define TWO \\\n  } }\nvoid f() {\n  here();\n}\n", "f", 5},
    {"struct stat st {} inside a function", "int f() {\n  struct stat st {};\n  return here(&st);\n}\n", "f", 3},
    {"a variable's initialiser at namespace scope",
     "namespace {\nconst std::vector<int> kTable = {1, 2};\nconst auto reader = [](int x) {\n  return "
     "here(x);\n};\n}\n",
     "reader", 4},
    {"a brace-initialised table at namespace scope",
     "constexpr std::array<Row, 1> kRows{{\n  {\"a\", here()},\n}};\nvoid f() {}\n", "kRows", 2},
    {"after a class and an enum",
     "enum class K : int { a, b };\nclass C final : public B<int> { int x{1}; };\n"
     "extern \"C\" {\nvoid f() { here(); }\n}\n",
     "f", 4},
    {"digit separators are no character literals", "int f() {\n  int n = 1'000'000;\n  return here(n);\n}\n", "f", 3},
    {"a statement at namespace scope", "static const Thing kThing(here());\n", "kThing", 1},
};

TEST(PathCallsScan, NamesTheFunctionEachCallIsWrittenIn) {
    for (const ScopeCase& c : kScopeCases) {
        SCOPED_TRACE(c.what);
        ScannedFile file = scan(c.source);
        // One past the last index means not found. The loop does not stop at a match, so a second
        // here would replace the first.
        std::size_t found = file.tokens.size();
        for (std::size_t i = 0; i < file.tokens.size(); ++i)
            if (file.tokens[i].kind == TokenKind::identifier && file.tokens[i].text == "here") found = i;
        // Must come before the two checks below, which use found as an index. A failure here ends
        // the whole test, so later cases do not run.
        ASSERT_LT(found, file.tokens.size()) << "here() was not read as code";
        EXPECT_EQ(file.function_of(found), c.function);
        EXPECT_EQ(file.tokens[found].line, c.line);
    }
}

TEST(PathCallsScan, LiteralsAndCommentsAreNoCode) {
    ScannedFile file = scan(
        "// ::open(path.c_str()) in a comment\n"
        "const char* a = \"::open(path.c_str())\";\n"
        "const char* b = R\"(::open(\"x\") )\";\n"
        "/* ::open(p) */ int c = u8\"open(\"[0];\n");
    // The whole text of a token is compared, so a literal that merely contains open( passes and
    // only a token that is exactly open fails.
    for (const Token& t : file.tokens) EXPECT_NE(t.text, "open") << "line " << t.line;
    ASSERT_EQ(file.comments.size(), 2u);
    EXPECT_EQ(file.comments[0].text, "::open(path.c_str()) in a comment");
    EXPECT_FALSE(file.comments[0].trailing);
    // Code follows this comment on its line, but none stands before it, so it does not count as
    // trailing.
    EXPECT_FALSE(file.comments[1].trailing);
    // A raw string keeps its text as written, quotes and newlines too.
    ScannedFile raw = scan("auto s = R\"delim(a \")\" b\n)delim\";\nint next;\n");
    // The tokens are auto, s, = and then the literal, which puts the string at index 3.
    ASSERT_GE(raw.tokens.size(), 4u);
    EXPECT_EQ(raw.tokens[3].text, "a \")\" b\n");
    EXPECT_EQ(raw.tokens.back().line, 3);
}

TEST(PathCallsScan, RecordsDeclarationsWithTheirLines) {
    ScannedFile file = scan(
        "namespace orik {\n"
        "std::string read_file(const std::filesystem::path& path);  // trailing\n"
        "class RegularFile {\n"
        "public:\n"
        "    explicit RegularFile(const std::filesystem::path& path,\n"
        "                         int flags);\n"
        "    static std::optional<RegularFile> try_open(const std::filesystem::path& path);\n"
        "private:\n"
        "    UniqueFd fd_;\n"
        "};\n"
        "}\n");
    struct Expected {
        const char* name;
        bool function;
        // Both ends are included: the constructor's parameters run over two lines, giving 5 and 6.
        int first_line, last_line;
    };
    // In source order. The namespace and the class get no entry of their own, and only the class
    // shows up in the names.
    const Expected expected[] = {
        {"read_file", true, 2, 2},
        {"RegularFile::RegularFile", true, 5, 6},
        {"RegularFile::try_open", true, 7, 7},
        {"RegularFile::fd_", false, 9, 9},
    };
    // Guards the indexing below and also catches an extra declaration, which the loop would not
    // see.
    ASSERT_EQ(file.declarations.size(), std::size(expected));
    for (std::size_t n = 0; n < std::size(expected); ++n) {
        const Declaration& d = file.declarations[n];
        EXPECT_EQ(d.name, expected[n].name);
        EXPECT_EQ(d.function, expected[n].function) << d.name;
        EXPECT_EQ(d.first_line, expected[n].first_line) << d.name;
        EXPECT_EQ(d.last_line, expected[n].last_line) << d.name;
    }
    EXPECT_TRUE(file.comments.at(0).trailing);
}

}  // namespace
}  // namespace path_calls
