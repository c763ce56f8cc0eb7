#pragma once
// `watch`: how much the signed-in user hears about one page.
#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace orik {
class RavuClient;
}

namespace orik::commands::watch {

struct Watch {
    std::string reference;
    bool all = false;
    bool ignore = false;
    bool default_ = false;
};

std::function<Watch()> define(CLI::App& app);

// Reads the page's watch state (no flag) or sets it to the flag's level.
void run(const Watch& args, RavuClient& client);

}  // namespace orik::commands::watch
