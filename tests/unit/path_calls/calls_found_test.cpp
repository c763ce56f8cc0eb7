// Which calls of a source reach the file system by a path, and how each is
// named: the raw calls in every way they are written, the access layer's
// entry points (and not their descriptor forms), child programs and the
// paths they are given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path_calls/calls_found.hpp"

namespace path_calls {
namespace {

// The layer's surface as the headers of src/access/ mark it.
constexpr const char* kLayerHeader = R"(
namespace orik {
std::string read_file(const std::filesystem::path& path);  // [path call]
std::vector<DirEntry> list_sorted(int fd);
std::vector<DirEntry> list_sorted(const std::filesystem::path& dir);  // [path call]
class RegularFile {
public:
    explicit RegularFile(const std::filesystem::path& path);  // [path call]
    // [path call]
    static std::optional<RegularFile> try_open(const std::filesystem::path& path);
};
class PrivateDir {
public:
    PrivateDir(int parent, const std::filesystem::path& shown, std::string_view tag);
    PrivateDir(const std::filesystem::path& parent, std::string_view tag);  // [path call]
};
std::optional<std::string> read_regular_file(int dir, std::string_view path, std::uint64_t cap = kCap);
// [path call]
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::uint64_t cap = kCap);
class FileBelow {
public:
    FileBelow(const std::filesystem::path& root,
              const std::filesystem::path& relative);  // [path call]
};
struct ProcessOptions {
    std::optional<std::filesystem::path> cwd;  // [path call]
    int cwd_fd = -1;
};
// [path call]
HeldDir hold_working_dir();
// [starts a program]
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
}
)";

// Reads the marks of kLayerHeader into a new surface on each call, so both tests start from the
// same layer and neither can change it for the other.
LayerSurface layer_surface() {
    LayerSurface surface;
    std::vector<std::string> problems;
    read_marks("src/access/layer.hpp", scan(kLayerHeader), surface, problems);
    // The streamed front() is evaluated only when the expectation fails, which is when there is a
    // first problem to show; on an empty vector it would be undefined.
    EXPECT_TRUE(problems.empty()) << problems.front();
    return surface;
}

// One source text and the full list of calls expected from it. An empty list is a real
// expectation: nothing in that source may be reported.
struct FoundCase {
    const char* what;
    const char* source;
    std::vector<std::string> found;  // "line function | call", in order
};

// Many sources mix calls that count with look-alikes that must not. In the overload case,
// `read_regular_file(fd(), "a")` has two arguments, as the marked form may, so only its descriptor
// rules it out; the call with three arguments is one too many for the marked form. In
// `copy(RegularFile::try_open(p).value())` the inner try_open is reported and the copy is not. For
// a child program the braces hold the path arguments: "tar" is shown with {tarball.string()}, "gh"
// without braces.
const FoundCase kFoundCases[] = {
    {"the system's calls, written with ::, std:: or bare",
     "void f(const fs::path& p) {\n  int fd = ::open(p.c_str(), O_RDONLY);\n  stat(p.c_str(), &st);\n"
     "  std::rename(a.c_str(), b.c_str());\n  if (ok && ::unlink(p.c_str()) != 0) return;\n}\n",
     {"2 f | ::open(p.c_str())", "3 f | stat(p.c_str())", "4 f | std::rename(a.c_str(),b.c_str())",
      "5 f | ::unlink(p.c_str())"}},
    {"filesystem operations, by either name",
     "void f() {\n  fs::remove(path, ec);\n  std::filesystem::create_directories(dir / \"a\");\n"
     "  for (fs::directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {}\n"
     "  auto cwd = fs::current_path();\n}\n",
     {"2 f | fs::remove(path)", "3 f | fs::create_directories(dir/\"a\")", "4 f | fs::directory_iterator(dir)",
      "5 f | fs::current_path()"}},
    {"filesystem operations under another name of the namespace, or found by argument",
     "namespace stdfs = std::filesystem;\nvoid f(const stdfs::path& p) {\n  stdfs::remove_all(p);\n  exists(p);\n}\n",
     {"3 f | fs::remove_all(p)", "4 f | exists(p)"}},
    {"fs::absolute asks for the working directory's name",
     "fs::path f(const fs::path& p) {\n  return fs::absolute(p) / \"x\";\n}\n", {"2 f | fs::absolute(p)"}},
    {"a test of a file status reads nothing; the status call does",
     "bool f(const fs::path& p) {\n  auto status = fs::symlink_status(p, ec);\n"
     "  return fs::is_regular_file(status) || fs::exists(fs::symlink_status(p, ec)) || fs::exists(p);\n}\n",
     {"2 f | fs::symlink_status(p)", "3 f | fs::symlink_status(p)", "3 f | fs::exists(p)"}},
    {"file streams, opened or not",
     "std::string f(const fs::path& p) {\n  std::ifstream in(p);\n  std::ofstream out;\n  out.open(p);\n}\n",
     {"2 f | std::ifstream(p)", "3 f | std::ofstream"}},
    {"AT_FDCWD and an absolute name make an ...at call a path call",
     "void f(int dir) {\n  ::openat(dir, name.c_str(), O_RDONLY);\n  ::openat(AT_FDCWD, name.c_str(), O_RDONLY);\n"
     "  ::fstatat(dir, \"/etc/passwd\", &st, 0);\n  create_new_file(AT_FDCWD, tmp.c_str(), 0600);\n}\n",
     {"3 f | ::openat(AT_FDCWD,name.c_str())", "4 f | ::fstatat(dir,\"/etc/passwd\")",
      "5 f | create_new_file(AT_FDCWD,tmp.c_str())"}},
    {"what is no path call: members, the project's own names, declarations, the algorithm, an end iterator",
     "void rename(Client& c, const Rename& r);\nstruct Body { void open(); };\n"
     "void Body::open() { buffer.open(); }\n"
     "void g(Client& c) {\n  rename(c, r);\n  author::link(ref, path);\n  file.remove();\n"
     "  v.erase(std::remove(v.begin(), v.end(), x), v.end());\n  while (it != fs::directory_iterator()) {}\n"
     "  auto p = fs::path(x).parent_path().lexically_normal();\n}\n",
     {}},
    {"the layer's entry points, and not their descriptor forms",
     "void f(const fs::path& dir, int held) {\n  auto a = read_file(dir / \"a\");\n  orik::read_file(b);\n"
     "  list_sorted(dir);\n  list_sorted(::openat(held, \".\", O_RDONLY));\n  list_sorted(child.release());\n"
     "  int parent = ::dup(held);\n  list_sorted(parent);\n  list_sorted(held);\n  list_sorted(opened.fd);\n}\n",
     {"2 f | read_file(dir/\"a\")", "3 f | read_file(b)", "4 f | list_sorted(dir)"}},
    {"constructors of the layer's classes, in every way they are written",
     "void f(const fs::path& p, UniqueFd& held) {\n  RegularFile file(p);\n  auto z = RegularFile::try_open(p);\n"
     "  std::optional<FileBelow> below;\n  below.emplace(root, rel);\n  PrivateDir work(held.get(), p, \"x\");\n"
     "  PrivateDir named(p, \"x\");\n  auto u = std::make_unique<RegularFile>(p);\n  const RegularFile& r = *z;\n"
     "  PrivateDir in(place.dir, p, \"x\");\n  RegularFile copy(RegularFile::try_open(p).value());\n"
     "  std::optional<RegularFile> held;\n  held.emplace(RegularFile::try_open(p).value());\n}\n",
     {"2 f | RegularFile(p)", "3 f | RegularFile::try_open(p)", "5 f | FileBelow(root)", "7 f | PrivateDir(p)",
      "8 f | RegularFile(p)", "11 f | RegularFile::try_open(p)", "13 f | RegularFile::try_open(p)"}},
    {"an entry point that is given no path reaches one all the same",
     "void f() {\n  HeldDir here = hold_working_dir();\n  scaffold(hold_working_dir(), slug);\n}\n",
     {"2 f | hold_working_dir()", "3 f | hold_working_dir()"}},
    {"a name declared a descriptor in one function is a path in another",
     "void f(int dir) { list_sorted(dir); }\nvoid g(const fs::path& dir) {\n  list_sorted(dir);\n}\n",
     {"3 g | list_sorted(dir)"}},
    {"a marked overload told from another by the number of its arguments, or by a plain descriptor",
     "void Context::read(const fs::path& p) {\n  read_regular_file(p);\n  read_regular_file(p, 64);\n"
     "  read_regular_file(fd(), \"a\");\n  read_regular_file(dir, \"a\", 64);\n}\n",
     {"2 Context::read | read_regular_file(p)", "3 Context::read | read_regular_file(p)"}},
    {"a child program: what it runs, the paths in its arguments, and a working directory by path",
     "void f(const fs::path& script, const fs::path& dir) {\n  std::vector<std::string> argv{\"bash\"};\n"
     "  argv.push_back(script.string());\n  ProcessOptions options;\n  options.cwd = dir;\n  options.cwd_fd = held;\n"
     "  run_process(argv, options);\n  run_process({\"tar\", \"xzf\", tarball.string(), \"-C\", \".\"});\n"
     "  run_process({\"gh\", \"auth\", \"token\"});\n}\n",
     {"5 f | ProcessOptions::cwd=dir", "7 f | run_process(argv){script.string()}",
      "8 f | run_process(\"tar\"){tarball.string()}", "9 f | run_process(\"gh\")"}},
    {"calls at namespace scope belong to the variable they initialise",
     "namespace {\nconst std::string kKey = read_file(\"/var/run/key\");\n}\n",
     {"2 kKey | read_file(\"/var/run/key\")"}},
};

TEST(PathCallsFound, FindsTheCallsThatReachTheFileSystemByAPath) {
    const LayerSurface surface = layer_surface();
    for (const FoundCase& c : kFoundCases) {
        // Puts the case's description into each failure message below, as the whole table runs
        // inside a single test.
        SCOPED_TRACE(c.what);
        ScannedFile file = scan(c.source);
        // The names the source itself declares as functions, which keep a bare `rename(c, r)` from
        // being taken for the system's rename when the source has its own.
        std::set<std::string> own;
        // Only the part after the last ':' is kept, since a bare call is written without its
        // class: for "Body::open" the last ':' is at index 5, so substr(6) gives "open". A name
        // with no ':' is kept from index 0.
        for (const Declaration& d : file.declarations)
            if (d.function)
                own.insert(d.name.substr(d.name.rfind(':') == std::string::npos ? 0 : d.name.rfind(':') + 1));
        // Each call is written out as one string in the form of the table, so a mismatch prints
        // readable lines instead of a struct's bytes.
        std::vector<std::string> found;
        for (const FoundCall& call : find_calls(file, surface, own))
            found.push_back(std::to_string(call.line) + " " + call.function + " | " + call.call);
        // Compares the whole vector, so a missing call, an extra one and a wrong order all fail.
        EXPECT_EQ(found, c.found);
    }
}

TEST(PathCallsFound, MarksStandOnTheDeclarationTheyAreWrittenOnOrAbove) {
    const LayerSurface surface = layer_surface();
    // These are sets of names, so list_sorted appears once although only one of its two overloads
    // is marked; telling the overloads apart is left to find_calls. hold_working_dir is here
    // although it takes no argument: the mark decides, not the signature.
    EXPECT_EQ(surface.functions,
              (std::set<std::string>{"read_file", "list_sorted", "read_regular_file", "hold_working_dir"}));
    // A marked constructor is filed under its class. In RegularFile a mark at the end of the
    // constructor's line is followed by one on a line of its own, and the second belongs to
    // try_open below it. FileBelow's mark stands on the last line of a declaration that spans two.
    EXPECT_EQ(surface.classes, (std::set<std::string>{"RegularFile", "PrivateDir", "FileBelow"}));
    // A static member keeps its class in front and is absent from `functions`, so a bare try_open
    // would not be taken for it.
    EXPECT_EQ(surface.static_members, (std::set<std::string>{"RegularFile::try_open"}));
    // cwd_fd stands right below cwd without a mark and must not appear: a working directory given
    // as a descriptor is no path.
    EXPECT_EQ(surface.data_members, (std::set<std::string>{"ProcessOptions::cwd"}));
    // "[starts a program]" is a mark of its own kind, so run_process is listed here and not among
    // `functions`.
    EXPECT_EQ(surface.program_starters, (std::set<std::string>{"run_process"}));

    struct MarkCase {
        const char* what;
        const char* path;
        const char* source;
        const char* problem;  // the start of the one problem expected; "" for none
    };
    // The first two marks stand where none is allowed: in a header outside the two folders, and in
    // a source file inside one. The third is in an allowed header but has no declaration after it,
    // and the problem names the mark's own line, 2. In the last, the bracketed words are part of a
    // longer comment, so they count as prose and not as a mark.
    const MarkCase cases[] = {
        {"a mark in a verb", "src/commands/x/x.hpp", "void f(const std::filesystem::path& p);  // [path call]\n",
         "src/commands/x/x.hpp:1: only a declaration in a header of src/access/ or src/util/ is marked"},
        {"a mark in a source file of src/util/", "src/util/a.cpp", "void f(const fs::path& p) {}  // [path call]\n",
         "src/util/a.cpp:1: only a declaration in a header of src/access/ or src/util/ is marked"},
        {"a mark on nothing", "src/util/a.hpp", "void f();\n// [path call]\n",
         "src/util/a.hpp:2: [path call] stands on no declaration"},
        {"a comment that only mentions the mark", "src/util/a.hpp", "// see [path call] in the README\nvoid f();\n",
         ""},
    };
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each case, because read_marks adds to what it is given; a shared vector would
        // carry one case's problem into the next and break the counts below.
        LayerSurface s;
        std::vector<std::string> problems;
        read_marks(c.path, scan(c.source), s, problems);
        // An empty `problem` means none is expected. The case has to end here, as the checks below
        // require exactly one.
        if (*c.problem == '\0') {
            EXPECT_TRUE(problems.empty());
            continue;
        }
        // ASSERT, not EXPECT: with an empty vector the test must stop before problems[0] is read.
        ASSERT_EQ(problems.size(), 1u);
        // rfind with position 0 can match only at the start, so this tests a prefix. The rest of
        // the message may be reworded without touching the table.
        EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << problems[0];
    }
}

}  // namespace
}  // namespace path_calls
