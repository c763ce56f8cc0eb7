// The interface-compliance linter: an optional outside tool whose CLI- issues
// become warnings. Whatever goes wrong with the tool only costs its findings.
#include <cstddef>

#include "access/process.hpp"
#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"

namespace orik::core::lint::rules {
namespace {

constexpr const char* kProgram = "orik-ui-linter";
constexpr std::string_view kCodePrefix = "CLI-";
constexpr std::string_view kNoMessage = "CLI-compliance issue";
// A report is a few kilobytes; anything near this is not one, and the tool is
// not read (or held in memory) past it.
constexpr std::size_t kReportCeiling = 16u * 1024 * 1024;

}  // namespace

void interface_linter(const Context& context, std::vector<Finding>& out) {
    ProcessOptions options;
    options.capture_stdout = true;
    options.capture_stderr = true;
    options.null_stdin = true;
    options.max_output = kReportCeiling;
    ProcessResult result;
    try {
        result = run_process({kProgram, "lint", context.dir().string(), "--category", "cli-compliance", "--json"}, options);
    } catch (const Error&) {
        return;  // not installed or not executable
    }
    // The exit status is not looked at: the tool exits non-zero when it found issues.
    if (result.output_over_limit) return;
    Json report = parse_or_discarded(result.out);
    if (!report.is_object()) return;
    auto list = report.find("findings");
    if (list == report.end()) list = report.find("issues");
    // A "findings" that is present but not a list means none; "issues" is then not consulted.
    if (list == report.end() || !list->is_array()) return;
    for (const Json& item : *list) {
        if (!item.is_object()) continue;
        const std::string* code = read::text_ptr(item, "code");
        if (!code || !code->starts_with(kCodePrefix)) continue;
        const std::string* message = read::text_ptr(item, "message");
        out.push_back({*code + ": " + (message ? *message : std::string(kNoMessage)), Level::warning});
    }
}

}  // namespace orik::core::lint::rules
