// The whole check over a small tree: a call with no line, a line with no
// call, an unmarked function of the layer that launders a path, and a line
// whose reason is no reason, each named by file and line.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "path_calls/checker.hpp"

namespace path_calls {
namespace {

// Held as a std::string so that the expected messages can be put together with +, as in kList +
// ":3: ...".
const std::string kList = kListPath;

// A layer of one file with a marked reader, a helper of src/util/ outside
// the layer's folder that is marked too, and one verb that calls both.
std::map<std::string, std::string> small_tree() {
    return {
        {"src/access/fs.hpp",
         "namespace orik {\n"
         "std::string read_file(const std::filesystem::path& path);  // [path call]\n"
         "std::string read_to_end(int fd);\n"
         "}\n"},
        {"src/access/fs.cpp",
         "namespace orik {\n"
         "std::string read_file(const std::filesystem::path& path) {\n"
         "    int fd = ::open(path.c_str(), O_RDONLY);\n"
         "    return read_to_end(fd);\n"
         "}\n"
         "}\n"},
        {"src/util/json.hpp", "Json read_json_file(const std::filesystem::path& path);  // [path call]\n"},
        {"src/util/json.cpp",
         "Json read_json_file(const std::filesystem::path& path) { return parse(read_file(path)); }\n"},
        {"src/commands/pkg/add.cpp",
         "namespace orik::commands::pkg {\n"
         "void add(const Add& args) {\n"
         "    fs::path path = args.dir / \"package.json\";\n"
         "    Json manifest = read_json_file(path);\n"
         "    std::string notes = read_file(args.notes);\n"
         "}\n"
         "}\n"},
    };
}

// Five fields parted by " | ": file, function, call, what it reaches, and a reason that opens with
// a fixed word and a colon. No source line is recorded, so moving a call within its function does
// not break its entry. The comment and the blank line count as lines too, which puts the two
// entries at 3 and 4, the numbers the tests below expect.
const std::string kSmallList =
    "# The reviewed list.\n"
    "\n"
    "src/commands/pkg/add.cpp | add | read_json_file(path) | package.json in the directory the user named | "
    "named: the first open of --dir\n"
    "src/commands/pkg/add.cpp | add | read_file(args.notes) | the notes file named by --notes | unsafe: read again "
    "later by its path\n";

// True if at least one problem begins with `start`; how many there are, and what else is reported,
// is left to the caller.
bool has_problem(const CheckResult& result, const std::string& start) {
    for (const std::string& p : result.problems)
        if (p.rfind(start, 0) == 0) return true;
    return false;
}

// Joins the problems, one to a line, for failure messages.
std::string all(const CheckResult& result) {
    std::string text;
    for (const std::string& p : result.problems) text += p + "\n";
    return text;
}

TEST(PathCallsCheck, AgreesWhenEveryCallHasItsLine) {
    CheckResult result = check(small_tree(), kSmallList);
    EXPECT_TRUE(result.problems.empty()) << all(result);
    ASSERT_EQ(result.notes.size(), 1u);
    // One note sums up the list. Both calls are in add.cpp, yet its count is 1, so the figure
    // beside a file is its unsafe calls and not its calls.
    EXPECT_NE(result.notes[0].find("2 calls"), std::string::npos) << result.notes[0];
    EXPECT_NE(result.notes[0].find("1 of them unsafe"), std::string::npos) << result.notes[0];
    EXPECT_NE(result.notes[0].find("src/commands/pkg/add.cpp: 1"), std::string::npos) << result.notes[0];
    // With nothing to mend, the draft gives the list back byte for byte, with its comment and
    // blank line and with the entries in the order of the source.
    EXPECT_EQ(result.draft, kSmallList);
}

TEST(PathCallsCheck, NamesWhatDisagreesAndHowToMendIt) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> changed;  // files replaced or added
        std::string list;
        // Starts that must be found, in no set order. Problems beyond these do not fail a case.
        std::vector<std::string> problems;  // the start of each problem expected
    };
    const std::string add_with_raw_calls =
        "namespace orik::commands::pkg {\n"
        "void add(const Add& args) {\n"
        "    fs::path path = args.dir / \"package.json\";\n"
        "    Json manifest = read_json_file(path);\n"
        "    std::string notes = read_file(args.notes);\n"
        "    int fd = ::open(path.c_str(), O_RDONLY);\n"
        "    fs::remove(path);\n"
        "}\n"
        "}\n";
    const Case cases[] = {
        {"raw calls added to a verb", {{"src/commands/pkg/add.cpp", add_with_raw_calls}}, kSmallList,
         {"src/commands/pkg/add.cpp:6: ::open(path.c_str()) in add reaches the file system by a path, and " + kList +
              " has no line for it.",
          "src/commands/pkg/add.cpp:7: fs::remove(path) in add reaches the file system by a path"}},
        {"a line whose call is gone",
         {{"src/commands/pkg/add.cpp", "void add(const Add& args) { Json m = read_json_file(args.dir); }\n"}},
         kSmallList,
         {"src/commands/pkg/add.cpp:1: read_json_file(args.dir) in add reaches",
          kList + ":3: no call in src/ matches this line any more", kList + ":4: no call in src/ matches this line"}},
        {"a function of src/util/ that takes a path, reaches the file system and is not marked",
         {{"src/util/sha256.hpp", "FileHash sha256_file_hex(const std::filesystem::path& path);\n"},
          {"src/util/sha256.cpp", "FileHash sha256_file_hex(const std::filesystem::path& path) {\n"
                                  "    std::string bytes = read_file(path);\n    return hash(bytes);\n}\n"}},
         kSmallList,
         {"src/util/sha256.hpp:1: sha256_file_hex takes a path and reaches the file system with it "
          "(src/util/sha256.cpp:2: read_file(path)), but no declaration of it is marked [path call]",
          "src/util/sha256.cpp:2: read_file(path) in sha256_file_hex reaches"}},
        {"a line with the draft's placeholders, no why, an unknown reason, the wrong number of fields",
         {},
         kSmallList + "src/main.cpp | main | ::open(\"/dev/null\") | ? what it reaches | ? named, below: why\n"
                      "src/main.cpp | main | ::open(\"/dev/tty\") | the terminal | safe: it is the terminal\n"
                      "src/main.cpp | main | ::chdir(\"/\")\n"
                      "src/main.cpp | main | ::open(\"/dev/zero\") | zeros | unsafe: ?\n",
         {kList + ":5: the draft's placeholder stands where what the call reaches belongs",
          kList + ":5: the draft's placeholder stands where a reviewed reason belongs",
          kList + ":6: the reason must begin with one of named, below, private, own, home, system, unsafe",
          kList + ":7: a line has five fields", kList + ":8: say after \"unsafe:\" why"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an unchanged tree, so one case's files cannot reach the next.
        std::map<std::string, std::string> tree = small_tree();
        // Assignment through [] replaces a file that is there and adds one that is not; both kinds
        // occur in the table.
        for (const auto& [path, text] : c.changed) tree[path] = text;
        CheckResult result = check(tree, c.list);
        for (const std::string& expected : c.problems)
            EXPECT_TRUE(has_problem(result, expected)) << expected << "\nin:\n" << all(result);
    }
}

TEST(PathCallsCheck, TheDraftKeepsWhatStillAgreesAndOffersWhatIsMissing) {
    std::map<std::string, std::string> tree = small_tree();
    tree["src/commands/pkg/add.cpp"] =
        "void add(const Add& args) {\n"
        "    fs::remove(args.dir);\n"
        "    Json manifest = read_json_file(path);\n"
        "}\n";
    // A file the list has no entry for, which must get a group of its own in the draft.
    tree["src/main.cpp"] = "int main() { ::open(\"/dev/null\", O_RDONLY); }\n";
    CheckResult result = check(tree, kSmallList);
    const std::string placeholders = " | ? what it reaches | ? named, below, private, own, home, system, unsafe: why\n";
    // The kept entry has its reviewed text unchanged, the entry for args.notes is dropped, and
    // each new call gets placeholders at its place in source order. Files are parted by a blank
    // line.
    EXPECT_EQ(result.draft,
              "# The reviewed list.\n"
              "\n"
              "src/commands/pkg/add.cpp | add | fs::remove(args.dir)" + placeholders +
              "src/commands/pkg/add.cpp | add | read_json_file(path) | package.json in the directory the user named | "
              "named: the first open of --dir\n"
              "\n"
              "src/main.cpp | main | ::open(\"/dev/null\")" + placeholders);
    // Taken as the list, the draft agrees with the sources but for its
    // placeholders, which a reviewer must replace.
    CheckResult again = check(tree, result.draft);
    // Two new entries with two placeholders each make four, so the kept entry and the blank line
    // between the files add none.
    EXPECT_EQ(again.problems.size(), 4u) << all(again);
    for (int line : {3, 6}) {
        EXPECT_TRUE(has_problem(again, kList + ":" + std::to_string(line) + ": the draft's placeholder stands where "
                                                                             "what the call reaches belongs"))
            << all(again);
        EXPECT_TRUE(has_problem(again, kList + ":" + std::to_string(line) + ": the draft's placeholder stands where "
                                                                             "a reviewed reason belongs"))
            << all(again);
    }
}

// A member the sources declare as giving an int hands a descriptor to the
// layer's descriptor form; one giving a path is counted.
TEST(PathCallsCheck, AMemberGivingAnIntIsADescriptor) {
    std::map<std::string, std::string> tree = small_tree();
    // The class is declared in a different file from its use, so the check has to bring together
    // what the whole tree declares before it judges a call.
    tree["src/core/held.hpp"] =
        "class Held {\npublic:\n    int cache() const { return cache_.get(); }\n"
        "    std::filesystem::path cache_path() const;\n};\n";
    // Both calls use the same marked name and one argument each, so only the member's declared
    // return type can tell them apart.
    tree["src/core/sweep.cpp"] = "void sweep(Held& held) {\n    read_file(held.cache());\n"
                                 "    read_file(held.cache_path());\n}\n";
    CheckResult result = check(tree, kSmallList);
    ASSERT_EQ(result.problems.size(), 1u) << all(result);
    EXPECT_TRUE(has_problem(result, "src/core/sweep.cpp:3: read_file(held.cache_path()) in sweep reaches"))
        << all(result);
}

}  // namespace
}  // namespace path_calls
