// Values given with "=", end to end: the binary prints exactly what the
// parse gives (the tables of every flag and option parse in process,
// tests/unit/commands/option_values_test.cpp), exits with it and sends
// nothing; a flag refuses a value, and an option's empty value after "=" is
// its own, never the next word.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/written_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

class FlagValues : public RegistryTest {};

// The three values the parser would otherwise read as the bare flag, in JSON
// mode too; the process prints what the parse gives and sends nothing. The
// same words as values of an option or a catch-all stay values.
TEST_F(FlagValues, BareFlagShapesAreRefusedOnlyWhereTheyNameAFlag) {
    for (const Words& words : {Words{"page", "delete", "o/p", "--confirm="}, Words{"page", "delete", "o/p", "--confirm={}"},
                               Words{"--json", "page", "delete", "o/p", "--hard=yes"},
                               Words{"config", "path", "--json=true"}}) {
        RunResult r = expect_ends_as_parsed(words);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("takes no value"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(registry.requests().empty());

    registry.on("GET", "/api/search", Reply::json(200, {{"results", Json::array()}}));
    RunResult value = env.run({"discover", "search", "--query=true", "--json"});
    EXPECT_EQ(value.status, 0) << value.err;
    ASSERT_EQ(registry.requests().size(), 1u);
    EXPECT_EQ(registry.requests()[0].target, "/api/search?q=true");
}

class OptionValues : public RegistryTest {};

TEST_F(OptionValues, EmptyValuesEndToEnd) {
    // What `--title="$T"` gives a script whose T is empty: an empty title, and
    // the next word is the flag it is.
    fs::path pkg = env.home() / "work";
    fs::create_directories(pkg / "demo");
    write_file_atomic(pkg / "demo" / "notes.txt", "kept");
    env.set_cwd(pkg);
    RunResult init = env.run({"pkg", "init", "demo", "--title=", "--force"});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(Json::parse(read_file(pkg / "demo" / "package.json"))["title"], "");
    EXPECT_EQ(read_file(pkg / "demo" / "notes.txt"), "kept");

    registry.on("GET", "/api/search", Reply::json(200, {{"results", Json::array()}}));
    RunResult search = env.run({"discover", "search", "--query=", "--json"});
    EXPECT_EQ(search.status, 0) << search.err;
    EXPECT_EQ(search.out_json()["status"], "ok");
    ASSERT_EQ(registry.requests().size(), 1u);
    EXPECT_EQ(registry.requests()[0].target, "/api/search?q=");

    // An empty directory names none: refused before anything is sent or written.
    RunResult clone = expect_usage_error({"repo", "clone", "o/p", "--dir="});
    EXPECT_EQ(clone.err, parse_ending({"repo", "clone", "o/p", "--dir="}).err);
    EXPECT_EQ(clone.err.rfind("error: a value is required for '--dir <DIR>' but none was supplied\n\n", 0), 0u)
        << clone.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(pkg), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace orik::test
