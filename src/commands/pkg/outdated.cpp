// `pkg outdated`: one question to the registry about every installed version.
#include "commands/common.hpp"
#include "commands/pkg/flows.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg {

void outdated(bool quiet, RavuClient& client) {
    const Json installed = core::state::load_installed();
    std::string items;
    for (const auto& [name, entry] : installed.items()) {
        if (!items.empty()) items += ',';
        items += name + "@" + read::text(entry, "version").value_or("0.0.0");
    }
    if (items.empty()) {
        if (!quiet) output::emit(Json{{"updates", Json::array()}});
        return;
    }
    JsonResponse response = client.send_raw("GET", "/api/packages/check?installed=" + common::percent_encode(items));
    if (!quiet) {
        common::finish(response);
        return;
    }
    // Quiet mode is a probe for scripts: only "there are updates" is a
    // non-zero exit; a registry that cannot answer is not a reason to fail.
    const Json* updates = read::member(response.body, "updates");
    if (common::succeeded(response.status) && updates && updates->is_array() && !updates->empty())
        output::exit_process(1);
}

}  // namespace orik::commands::pkg
