/*
 * Checks an index laid over the JSON object of installed packages, which answers who depends on a
 * package and which full name a short one means. Removals change the index's answers at once but
 * reach the JSON only on commit. Since a removal fills the gap with the last entry, the tests
 * compare exact key orders as well as contents.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/installed_index.hpp"

namespace orik::core::state {
namespace {

using Keys = std::vector<std::string>;

// Lists the keys in the object's own iteration order, which the order checks after a commit rely
// on.
Keys keys_of(const Json& object) {
    Keys keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(InstalledIndex, DependentsAndShortNames) {
    // acme/tool names itself as a dependency and still must not appear among its own dependents.
    // other/app has no dependencies field at all, which counts as having none.
    Json installed = {{"acme/tool", {{"slug", "tool"}, {"dependencies", {{"acme/tool", "*"}}}}},
                      {"acme/app", {{"slug", "app"}, {"dependencies", {{"acme/tool", "^1"}}}}},
                      {"other/app", {{"slug", "app"}}}};
    InstalledIndex index(installed);
    EXPECT_EQ(index.dependents("acme/tool"), (Keys{"acme/app"}));
    EXPECT_EQ(index.resolve("tool"), "acme/tool");
    // An ambiguous short name comes back unchanged.
    EXPECT_EQ(index.resolve("app"), "app") << "two owners: no guess";
    EXPECT_EQ(index.resolve("x/tool"), "x/tool") << "a name with \"/\" is never searched";
    // JSON that is not an object acts as an empty index, and committing leaves the value as it
    // was.
    Json text("text");
    InstalledIndex nothing(text);
    EXPECT_TRUE(nothing.dependents("x").empty());
    EXPECT_EQ(nothing.find("x"), nullptr);
    nothing.commit();
    EXPECT_EQ(text, Json("text"));
}

// Each removal moves the last entry into the freed slot, and every question
// after it sees the state the removals left.
TEST(InstalledIndex, RemovalsSwapInTheLastEntryAndAnswerAfterwards) {
    // The expected orders follow from these five slots. Removing a/two moves a/five into the
    // second slot, giving one, five, b/two, four. Removing a/one then moves a/four to the front,
    // giving four, five, b/two.
    Json installed = {{"a/one", {{"slug", "one"}}},
                      {"a/two", {{"slug", "two"}, {"dependencies", {{"a/one", "*"}}}}},
                      {"b/two", {{"slug", "two"}}},
                      {"a/four", {{"slug", "four"}, {"dependencies", {{"a/one", "*"}, {"a/two", "*"}}}}},
                      {"a/five", {{"slug", "five"}}}};
    InstalledIndex index(installed);
    EXPECT_EQ(index.dependents("a/one"), (Keys{"a/two", "a/four"}));

    index.remove("a/two");
    EXPECT_EQ(index.find("a/two"), nullptr);
    EXPECT_EQ(index.resolve("two"), "b/two") << "one owner left";
    EXPECT_EQ(index.dependents("a/one"), (Keys{"a/four"}));
    // Removing a name that is not there changes nothing, so the order traced above still holds.
    index.remove("a/missing");
    index.remove("a/one");
    EXPECT_EQ(index.dependents("a/one"), (Keys{"a/four"})) << "a dependent stays one after its dependency goes";
    ASSERT_NE(index.find("a/four"), nullptr);
    EXPECT_EQ(index.find("a/four")->at("slug"), "four");
    EXPECT_EQ(installed.size(), 5u) << "nothing is written before the commit";

    index.commit();
    EXPECT_EQ(keys_of(installed), (Keys{"a/four", "a/five", "b/two"}));
    // The value moves along with its key when an entry changes slot.
    EXPECT_EQ(installed["a/five"], Json({{"slug", "five"}}));
    // The index answers from the rebuilt object.
    EXPECT_EQ(index.dependents("a/two"), (Keys{"a/four"}));
    // The index stays usable after a commit. b/two is last and simply drops off; removing a/four
    // then brings a/five to the front.
    index.remove("b/two");
    index.remove("a/four");
    index.commit();
    EXPECT_EQ(keys_of(installed), (Keys{"a/five"}));
    index.remove("a/five");
    index.commit();
    // Emptying the index leaves an empty object, not null.
    EXPECT_EQ(installed, Json::object());
}

// The dependents come in the order the removals left, not the order read.
TEST(InstalledIndex, DependentsFollowTheSwappedOrder) {
    // The slots start as dep, b, gone, a. Removing x/dep moves x/a to the front, ahead of x/b,
    // which keeps its place.
    Json installed = {{"x/dep", Json::object()},
                      {"x/b", {{"dependencies", {{"x/dep", "*"}}}}},
                      {"x/gone", Json::object()},
                      {"x/a", {{"dependencies", {{"x/dep", "*"}}}}}};
    InstalledIndex index(installed);
    EXPECT_EQ(index.dependents("x/dep"), (Keys{"x/b", "x/a"}));
    index.remove("x/dep");
    EXPECT_EQ(index.dependents("x/dep"), (Keys{"x/a", "x/b"})) << "x/a moved into the first slot";
}

}  // namespace
}  // namespace orik::core::state
