#include "commands/run.hpp"

#include "commands/alias.hpp"
#include "commands/api.hpp"
#include "commands/pkg/run.hpp"
#include "commands/page/watch.hpp"
#include "commands/self_update.hpp"
#include "commands/skills.hpp"
#include "commands/system.hpp"
#include "util/overloaded.hpp"

namespace orik::commands {

RavuClient make_client() { return RavuClient::from_config(Config::load()); }

void run(Cli cli) {
    std::visit(Overloaded{
                   [](const Whoami&) {
                       RavuClient client = make_client();
                       system::whoami(client);
                   },
                   [](const Api& args) {
                       RavuClient client = make_client();
                       api::run(args, client);
                   },
                   [](const ConfigGroup& group) { config_cmd::run(group.command); },
                   [](const Status&) {
                       RavuClient client = make_client();
                       system::status(client);
                   },
                   [](const Health&) {
                       RavuClient client = make_client();
                       system::health(client);
                   },
                   [](const Skills& group) { skills::run(group.command); },
                   [](const SelfUpdate&) {
                       RavuClient client = make_client();
                       self_update::run(client);
                   },
                   [](const Watch& args) {
                       // The parser lets at most one of the flags through.
                       std::optional<std::string> level;
                       if (args.all) level = "all";
                       else if (args.ignore) level = "ignore";
                       else if (args.default_) level = "participating";
                       RavuClient client = make_client();
                       page::watch(client, args.reference, level);
                   },
                   [](const Notifications& args) {
                       RavuClient client = make_client();
                       // With a verb, the group's own options have no effect.
                       if (args.command) system::notifications(client, *args.command);
                       else system::notify_prefs(client, args.default_, args.clear);
                   },
                   [](Alias& args) { alias::run(std::move(args.command)); },
                   [](const Secret& group) {
                       RavuClient client = make_client();
                       secret::run(group.command, client);
                   },
                   [](const Shortcut& group) {
                       RavuClient client = make_client();
                       shortcut::run(group.command, client);
                   },
                   [](const Breadcrumb& group) {
                       RavuClient client = make_client();
                       breadcrumb::run(group.command, client);
                   },
                   [](const Family& group) {
                       RavuClient client = make_client();
                       family::run(group.command, client);
                   },
                   [](const Discussion& group) {
                       RavuClient client = make_client();
                       discussion::run(group.command, client);
                   },
                   [](const Pr& group) {
                       RavuClient client = make_client();
                       pr::run(group.command, client);
                   },
                   [](const Pkg& pkg) {
                       RavuClient client = make_client();
                       pkg::run(pkg.command, client);
                   },
               },
               cli.command);
}

}  // namespace orik::commands
