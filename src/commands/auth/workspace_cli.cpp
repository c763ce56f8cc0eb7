// The only code that starts the workspace application's program; tests put
// a stand-in of their own first on the search path.
#include "access/process.hpp"
#include "commands/auth/workspace_cli.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik::commands::auth {
namespace {

constexpr const char* PROGRAM = "orik-cli";
// A tab in this pane is the editor itself, not a place for a webview.
constexpr const char* EDITOR_TAB = "Visual Studio Code";

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

// Whether `tab` is an object whose `key` is the text `value`.
bool text_equals(const Json& tab, const char* key, const std::string& value) {
    const std::string* text = read::text_ptr(tab, key);
    return text && *text == value;
}

}  // namespace

std::string run_workspace_cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.capture_stdout = true;
    options.capture_stderr = true;
    options.null_stdin = true;
    ProcessResult result;
    try {
        result = run_process(argv, options);
    } catch (const CannotStart& e) {
        bail("{} not runnable: {}", PROGRAM, e.reason().text());
    }
    if (!result.success())
        bail("{} {} failed: {}", PROGRAM, joined(args), utf8_trim(utf8_lossy(result.err)));
    return utf8_lossy(result.out);
}

std::string open_in_webview(const std::string& link, const std::string& name) {
    std::string listing = run_workspace_cli({"pellion", "workspace", "tabs"});
    Json parsed;
    try {
        if (nests_too_deep(listing)) bail("nesting exceeds {} levels", MAX_JSON_DEPTH);
        parsed = Json::parse(listing);
    } catch (const Json::exception& e) {
        bail("tabs list unparseable: {}", e.what());
    } catch (const Error& e) {
        bail("tabs list unparseable: {}", e.text());
    }
    Json tabs = Json::array();
    if (parsed.is_object() && parsed.contains("tabs") && parsed["tabs"].is_array()) tabs = parsed["tabs"];
    for (const Json& tab : tabs)
        if (text_equals(tab, "name", name)) {
            run_workspace_cli({"pellion", "webview", "navigate", "--name", name, link});
            return "reused";
        }

    const Json* pane = nullptr;
    for (const Json& tab : tabs)
        if (!text_equals(tab, "name", EDITOR_TAB)) {
            pane = &tab;
            break;
        }
    // Only the first candidate counts: a later tab may sit in another pane.
    std::optional<std::string> panel_id = read::text(pane, "panelId");
    if (!panel_id) bail("no webview pane found to open the tab in");
    std::string panel = *panel_id;
    run_workspace_cli({"pellion", "webview", "open-or-refresh", "--name", name, "--url", link, "--panel-id", panel});
    try {
        // Proxy mode is a nicety; the tab is open either way.
        run_workspace_cli({"pellion", "webview", "set-proxy", "false", "--name", name});
    } catch (const Error&) {
    }
    return "created";
}

}  // namespace orik::commands::auth
