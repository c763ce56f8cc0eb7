// Command line of `family`.
#include "commands/cli_support.hpp"
#include "commands/family/family.hpp"

namespace orik::commands::family {
namespace {

// REFERENCE, then CHILD: the arguments of every verb that changes a family.
template <class V>
void reference_and_child(CLI::App& app, V& v) {
    // Positional arguments are filled in the order they are added, so swapping these two lines
    // would swap the family and the child.
    cli::reference(app, v.reference);
    cli::positional(app, "child", v.child, "")->type_name("CHILD");
}

}  // namespace

std::function<FamilyCommand()> define(CLI::App& group) {
    cli::Verbs<FamilyCommand> verbs(group);
    verbs.add<Show>("show", "Show a family: its anchor and member children", [](CLI::App& app, Show& v) {
        cli::reference(app, v.reference);
    });
    // One template serves three verbs because their structs use the same field names, reference
    // and child.
    verbs.add<AddChild>("add-child", "Add a child page to this family (manage rights on both)",
                        reference_and_child<AddChild>);
    verbs.add<RemoveChild>("remove-child", "Remove a child page from this family", reference_and_child<RemoveChild>);
    verbs.add<Anchor>("anchor", "Set the family anchor (the child must already be a member)",
                      reference_and_child<Anchor>);
    // The converter is called after the command line has been parsed; until then the structs hold
    // no arguments.
    return verbs.converter();
}

}  // namespace orik::commands::family
