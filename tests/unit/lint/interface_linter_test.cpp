// The interface-compliance linter, replaced by a stub script first on PATH.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "family_case.hpp"
#include "support/scoped_env.hpp"

namespace orik::core::lint::test {
namespace {

namespace fs = std::filesystem;

// Writes the stub (recording its arguments, then running `body`) into `bin`
// and puts `bin` first on PATH.
void install_stub(const orik::test::TempDir& bin, const std::string& body, mode_t mode = 0755) {
    // The arguments go one per line into a file beside the script, so a test can check both the
    // command line and, by the file's absence, that the tool was not started.
    fs::path stub = bin.write("orik-ui-linter", "#!/bin/sh\nhere=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$here/args\"\n" + body + "\n");
    // The explicit chmod sidesteps the umask and lets a caller install a stub that cannot be
    // executed.
    ASSERT_EQ(::chmod(stub.c_str(), mode), 0);
}

// The family's findings for an app package, with a hang guard: a tool that
// is not drained, or read without end, fails the test instead of the run.
std::vector<Finding> lint_app(const fs::path& dir, const Json& manifest = {{"type", "app"}}) {
    // The promise is shared and the inputs are copied because a hung worker outlives this call;
    // references to the caller's locals would dangle.
    auto done = std::make_shared<std::promise<std::vector<Finding>>>();
    auto result = done->get_future();
    // Detached on purpose: a future from std::async would wait in its destructor and turn the hang
    // back into a stuck run.
    std::thread([done, dir, manifest] { done->set_value(run_family("interface_linter", dir, manifest)); }).detach();
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the interface linter hung";
        return {};
    }
    return result.get();
}

// Quoting EOF stops the shell from expanding anything in the JSON. The exit status of 1 shows that
// a report is read even when the tool exits non-zero.
std::string report_of(const std::string& json) { return "cat <<'EOF'\n" + json + "\nEOF\nexit 1"; }

TEST(LintInterfaceLinter, ReportShapes) {
    // Must match the 70000 in the stub that prints the message.
    const std::string big(70000, 'm');
    struct Case {
        std::string what;
        std::string body;
        // Entries survive only with a string code that starts with "CLI-": UI-9, cli-001, CLI, 7
        // and the bare string all drop out. A message that is missing or not a string becomes
        // "CLI-compliance issue". The findings key wins by being present, so null there hides a
        // filled issues list.
        std::vector<Finding> expected;
    } cases[] = {
        {"mixed codes, non-zero exit",
         report_of(R"({"findings": [{"code": "CLI-003", "message": "no --help"}, {"code": "UI-9", "message": "x"},
                      {"code": "CLI-004"}, {"code": "cli-001", "message": "lower"}, {"code": "CLI"}, {"code": 7},
                      "CLI-005", {"code": "CLI-006", "message": 3}]})"),
         {warning("CLI-003: no --help"), warning("CLI-004: CLI-compliance issue"),
          warning("CLI-006: CLI-compliance issue")}},
        {"issues only", report_of(R"({"issues": [{"code": "CLI-010", "message": "exit codes"}]})"),
         {warning("CLI-010: exit codes")}},
        {"null findings hide the issues",
         report_of(R"({"findings": null, "issues": [{"code": "CLI-010", "message": "exit codes"}]})"), {}},
        {"neither list", report_of(R"({"summary": {"code": "CLI-001"}})"), {}},
        {"a list is no report", report_of(R"([{"code": "CLI-001"}])"), {}},
        {"not JSON", "echo 'linter crashed: {'; exit 2", {}},
        // Both streams past a pipe buffer: the tool only ends when both are drained.
        {"over 64 KiB on both streams",
         "head -c 100000 /dev/zero | tr '\\0' e >&2; printf '{\"findings\": [{\"code\": \"CLI-001\", \"message\": \"'; "
         "head -c 70000 /dev/zero | tr '\\0' m; printf '\"}]}'",
         {warning("CLI-001: " + big)}},
        {"endless output", "exec yes '{\"findings\": []}'", {}},
    };
    orik::test::TempDir package;
    for (const Case& c : cases) {
        orik::test::TempDir bin;
        install_stub(bin, c.body);
        orik::test::ScopedEnv env;
        // The system directories stay on PATH because the stubs call dirname, cat, head, tr and
        // yes.
        env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
        EXPECT_EQ(lint_app(package.path()), c.expected) << c.what;
    }
}

TEST(LintInterfaceLinter, CommandLineAndWhenItRuns) {
    orik::test::TempDir package;
    orik::test::TempDir bin;
    install_stub(bin, report_of(R"({"findings": [{"code": "CLI-001", "message": "m"}]})"));
    orik::test::ScopedEnv env;
    env.set("PATH", bin.path().string() + ":/usr/bin:/bin");

    // These types come before the app run, which creates the args file; in the other order the
    // existence check would fail.
    for (const char* type : {"skill", "component", "bootstrap"}) {
        EXPECT_TRUE(lint_app(package.path(), {{"type", type}}).empty()) << type;
        EXPECT_FALSE(fs::exists(bin / "args")) << type << " started the tool";
    }
    EXPECT_EQ(lint_app(package.path()), std::vector<Finding>{warning("CLI-001: m")});
    std::ifstream args(bin / "args");
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string recorded((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
    EXPECT_EQ(recorded, "lint\n" + package.path().string() + "\n--category\ncli-compliance\n--json\n");
}

TEST(LintInterfaceLinter, AToolThatCannotStartAddsNothing) {
    orik::test::TempDir package;
    {
        orik::test::TempDir empty;
        orik::test::ScopedEnv env;
        // With nothing but an empty directory on PATH, the lookup has to fail even on a machine
        // that has the real tool.
        env.set("PATH", empty.path().string());
        EXPECT_TRUE(lint_app(package.path()).empty()) << "absent";
    }
    orik::test::TempDir bin;
    // The report would yield a finding if it ran, so an empty result shows that the 0644 stub was
    // not executed.
    install_stub(bin, report_of(R"({"findings": [{"code": "CLI-001"}]})"), 0644);
    orik::test::ScopedEnv env;
    env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
    EXPECT_TRUE(lint_app(package.path()).empty()) << "not executable";
}

}  // namespace
}  // namespace orik::core::lint::test
