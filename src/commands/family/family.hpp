/*
 * Declares the family verbs as argument structs in one variant, which define() yields after
 * parsing and run() turns into a request.
 */
#pragma once
// `family`: parent/child groupings of pages with one anchor member.
#include <functional>
#include <string>
#include <variant>

namespace CLI {
class App;
}

namespace orik {
class RavuClient;
}

namespace orik::commands::family {

struct Show {
    std::string reference;
};
// Shares its field names with RemoveChild and Anchor; the common argument setup depends on them.
struct AddChild {
    std::string reference;
    std::string child;
};
struct RemoveChild {
    std::string reference;
    std::string child;
};
struct Anchor {
    std::string reference;
    std::string child;
};

using FamilyCommand = std::variant<Show, AddChild, RemoveChild, Anchor>;

std::function<FamilyCommand()> define(CLI::App& group);

void run(const FamilyCommand& command, RavuClient& client);

}  // namespace orik::commands::family
