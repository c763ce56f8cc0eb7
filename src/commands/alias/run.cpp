#include "commands/alias/alias.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config.hpp"
#include "help/render.hpp"
#include "hints/hint.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/overloaded.hpp"
#include "util/utf8.hpp"

namespace orik::commands::alias {
namespace {

bool is_builtin(const std::string& name) {
    std::vector<std::string> builtin = help::pillar_names();
    for (std::string& m : help::meta_names()) builtin.push_back(std::move(m));
    for (const char* extra : {"help", "alias", "discussion"}) builtin.emplace_back(extra);
    return std::find(builtin.begin(), builtin.end(), name) != builtin.end();
}

void set(const Set& args) {
    // The name is checked before the configuration is read, so a refused name
    // is reported even when the file is broken.
    if (!args.name.empty() && args.name[0] == '-') bail("alias name must not start with '-'");
    if (is_builtin(args.name)) bail("'{}' is a built-in command; choose a different alias name", args.name);
    std::string expansion = fmt::format("{}", fmt::join(args.expansion, " "));
    // A file that could not be read is said once, by the save.
    Config config = Config::load(Unread::quiet);
    config.set_alias(args.name, expansion);
    Config::save(config);
    output::emit(Json{{"alias", args.name}, {"expands_to", expansion}},
                 {Hint::info("ALIAS_SET", fmt::format("'{}' now runs `{}`", args.name, expansion))
                      .with_cmd(fmt::format("orik-wiki {}", args.name))});
}

void list() {
    Config config = Config::load();
    Json table = Json::object();
    if (config.aliases)
        for (const auto& [name, expansion] : *config.aliases) table[name] = expansion;
    output::emit(Json{{"aliases", table}});
}

void rm(const Rm& args) {
    Config config = Config::load();
    if (!config.aliases || config.aliases->erase(args.name) == 0) bail("no alias named '{}'", args.name);
    Config::save(config);
    output::emit(Json{{"removed", args.name}});
}

}  // namespace

std::vector<std::string> expand(std::vector<std::string> words) {
    if (words.empty() || (!words[0].empty() && words[0][0] == '-')) return words;
    Config config;
    try {
        config = Config::load(Unread::quiet);
    } catch (const std::exception&) {
        return words;
    }
    // An alias in a file passed over would read as an unknown command, so
    // the reason is said here; a built-in command says it itself once it
    // loads the configuration, and one that never does has no need of it.
    if (config.unread_because && !is_builtin(words[0])) config.warn_if_unread();
    if (!config.aliases) return words;
    auto found = config.aliases->find(words[0]);
    if (found == config.aliases->end()) return words;
    std::vector<std::string> replacement = utf8_split_whitespace(found->second);
    if (replacement.empty()) return words;
    replacement.insert(replacement.end(), std::make_move_iterator(words.begin() + 1),
                       std::make_move_iterator(words.end()));
    return replacement;
}

void run(const AliasCommand& command) {
    std::visit(Overloaded{
                   [](const Set& v) { set(v); },
                   [](const List&) { list(); },
                   [](const Rm& v) { rm(v); },
               },
               command);
}

}  // namespace orik::commands::alias
