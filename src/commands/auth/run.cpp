/*
 * Carries out a parsed `auth` command by handing it to the function for its verb. Showing a token
 * reports the resolved one, masked, with its source, while storing and clearing load the config,
 * change only the stored token and save it again. Only the log-in needs the client.
 */
#include "commands/auth/auth.hpp"
#include "commands/auth/verbs.hpp"
#include "config.hpp"
#include "output.hpp"
#include "util/overloaded.hpp"

namespace orik::commands::auth {
namespace {

// In UTF-8 the bytes after a character's first have 10 as their top bits: 0xA9 & 0xC0 is 0x80, but
// 0xC3 & 0xC0 is 0xC0.
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void show_token() {
    Config config = Config::load();
    std::optional<std::string> token = config.resolved_api_token();
    if (!token) {
        output::emit(Json{{"token_present", false}, {"token_source", "none"}},
                     {Hint::warn("NO_TOKEN", "no API token found").with_cmd("orik-wiki auth token --set <TOKEN>")});
        return;
    }
    output::emit(Json{{"token_present", true}, {"token_source", config.token_source()}, {"token_masked", mask(*token)}});
}

// A file that could not be read is said once, by the save.
void store_token(const std::string& token) {
    Config config = Config::load(Unread::quiet);
    config.api_token = token;
    Config::save(config);
    output::emit(Json{{"token_present", true}, {"token_source", "config"}},
                 {Hint::info("TOKEN_SAVED", "token saved to config")});
}

void logout() {
    Config config = Config::load(Unread::quiet);
    // Taken before the reset, so "cleared" is false when no token was stored; the config is saved
    // either way.
    bool present = config.api_token.has_value();
    config.api_token.reset();
    Config::save(config);
    output::emit(Json{{"cleared", present}},
                 {Hint::info("TOKEN_CLEARED", "removed the token from config (env/container tokens are unaffected)")});
}

}  // namespace

// Up to 8 bytes become stars, one per byte, because four shown at each end would reveal the whole
// token. A 12-byte "abcdefghijkl" shows as "abcd", an ellipsis and "ijkl".
std::string mask(std::string_view token) {
    if (token.size() <= 8) return std::string(token.size(), '*');
    // Steps back if the cut falls inside a character: with "abc" and a two-byte character in
    // front, byte 4 is a continuation, so only "abc" is shown. The tail moves forward for the same
    // reason, so both ends can only shrink.
    std::size_t head = 4;
    while (head > 0 && continuation_byte(token[head])) --head;
    std::size_t tail = token.size() - 4;
    while (tail < token.size() && continuation_byte(token[tail])) ++tail;
    return std::string(token.substr(0, head)) + "\u2026" + std::string(token.substr(tail));
}

void run(const AuthCommand& command, RavuClient& client) {
    std::visit(Overloaded{
                   [](const Token& v) { v.set ? store_token(*v.set) : show_token(); },
                   [&client](const Login& v) { login(v, client); },
                   [](const Logout&) { logout(); },
               },
               command);
}

}  // namespace orik::commands::auth
