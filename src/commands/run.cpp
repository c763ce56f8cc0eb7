#include "commands/run.hpp"

#include "commands/alias.hpp"
#include "commands/api.hpp"
#include "commands/pkg/run.hpp"
#include "commands/system.hpp"

namespace orik::commands {

RavuClient make_client() { return RavuClient::from_config(Config::load()); }

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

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
                   [](const Status&) {
                       RavuClient client = make_client();
                       system::status(client);
                   },
                   [](const Health&) {
                       RavuClient client = make_client();
                       system::health(client);
                   },
                   [](Alias& args) { alias::run(std::move(args.command)); },
                   [](const Pkg& pkg) {
                       RavuClient client = make_client();
                       pkg::run(pkg.command, client);
                   },
               },
               cli.command);
}

}  // namespace orik::commands
