// Command line of `release`.
#include "commands/cli_support.hpp"
#include "commands/release/release.hpp"

namespace orik::commands::release {
namespace {

// Shared by `download` and `verify`, which filter by arch in the same way. `upload` has its own
// text, because there the option sets a tag instead of filtering.
constexpr const char* ARCH_FILTER_HELP = "Only assets for this CPU arch: x64 | arm64 | universal | any";

// Binds the two leading positionals that nearly every verb takes, straight into the verb's struct,
// so it fits any type with `reference` and `version`. CLI11 fills positionals in the order they
// are defined. A verb with further ones (files, platform, filename) must call this first, or
// `release platform a/b 1.0 linux` would put its words in the wrong fields.
template <class V>
void reference_and_version(CLI::App& app, V& v) {
    cli::reference(app, v.reference);
    cli::positional(app, "version", v.version, "");
}

// An optional path option.
CLI::Option* path_option(CLI::App& app, const std::string& names, std::optional<std::filesystem::path>& target,
                         const std::string& help, const std::string& value_name) {
    // The target is captured by reference and written during parsing, so it must outlive the app.
    // It stays empty when the option is not given, and that is how edit_body tells "no file" from
    // a path.
    auto set = [&target](const std::string& v) { target = std::filesystem::path(v); };
    // Giving the option twice is a parse error, so one of two paths is never silently preferred.
    return cli::local_path(app.add_option_function<std::string>(names, set, help))
        ->type_name(value_name)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

}  // namespace

// Each `add` ties a subcommand name to one alternative of ReleaseCommand and to the function that
// binds its options to that alternative's fields. The returned function hands over the chosen
// command, ready for run(). A new verb needs an entry here, a place in the variant and a way for
// run() to handle it.
std::function<ReleaseCommand()> define(CLI::App& group) {
    cli::Verbs<ReleaseCommand> verbs(group);
    verbs.add<Create>("create", "Create a release for a page [gh release create]", [](CLI::App& app, Create& v) {
        reference_and_version(app, v);
        cli::text(app, "--title", v.title, "", "TITLE");
        cli::text(app, "--changelog", v.changelog, "", "CHANGELOG");
        cli::text(app, "--binary-path", v.binary_path, "A committed repo-relative file to attach as the release binary",
                  "BINARY_PATH");
    });
    verbs.add<Upload>("upload", "Upload per-platform downloadable asset(s) [gh release upload]",
                      [](CLI::App& app, Upload& v) {
                          reference_and_version(app, v);
                          // At least one path must be given. Whether a path names a regular file
                          // is settled later, in add_files, which passes over the ones that do
                          // not.
                          cli::local_path(cli::positionals(app, "files", v.files, ""))->type_name("FILES")->required();
                          cli::text(app, "--platform", v.platform, "", "PLATFORM");
                          cli::text(app, "--arch", v.arch,
                                    "CPU arch: x64 | arm64 | universal | any (raw uname -m is folded server-side; "
                                    "omitted -> guessed from the filename)",
                                    "ARCH");
                      });
    verbs.add<Download>("download", "Download release asset(s) [gh release download]", [](CLI::App& app, Download& v) {
        reference_and_version(app, v);
        cli::text(app, "--platform", v.platform, "", "PLATFORM");
        cli::text(app, "--arch", v.arch, ARCH_FILTER_HELP, "ARCH");
        // capture_default_str reads the field as it stands now, so the help shows the "." set by
        // the struct's initializer.
        cli::local_path(cli::text(app, "--out", v.out, "", "OUT"))->capture_default_str();
    });
    verbs.add<List>("list", "List releases [gh release list]", cli::reference_only<List>);
    // View and Assets have no options of their own, so the shared binder is passed directly as
    // their setup function.
    verbs.add<View>("view", "View a release [gh release view]", reference_and_version<View>);
    verbs.add<Assets>("assets", "List a version's downloadable assets", reference_and_version<Assets>);
    verbs.add<Notes>("notes", "Set release notes / changelog", [](CLI::App& app, Notes& v) {
        // Neither `-m` nor `--file` is required or excludes the other at this level. Both
        // optionals go on to common::notes_text, which settles the text.
        reference_and_version(app, v);
        cli::text(app, "-m,--message", v.message, "", "MESSAGE");
        cli::local_path(cli::text(app, "--file", v.file, "", "FILE"));
    });
    verbs.add<Platform>("platform", "Re-tag an asset's platform", [](CLI::App& app, Platform& v) {
        reference_and_version(app, v);
        // Third positional: the new platform. The tag being replaced comes from `--from`, which is
        // "any" unless given.
        cli::positional(app, "platform", v.platform, "")->type_name("PLATFORM");
        cli::text(app, "--from", v.from, "", "FROM")->capture_default_str();
    });
    verbs.add<Verify>("verify", "Verify a version's assets against their published sha256",
                      [](CLI::App& app, Verify& v) {
                          reference_and_version(app, v);
                          cli::text(app, "--platform", v.platform, "", "PLATFORM");
                          cli::text(app, "--arch", v.arch, ARCH_FILTER_HELP, "ARCH");
                      });
    verbs.add<Edit>("edit", "Edit a release's title/changelog", [](CLI::App& app, Edit& v) {
        reference_and_version(app, v);
        cli::text(app, "--title", v.title, "", "TITLE");
        cli::text(app, "--changelog", v.changelog, "", "CHANGELOG");
        // Giving both changelog options is accepted by the parser. The precedence named in the
        // help is applied in edit_body.
        path_option(app, "--changelog-file", v.changelog_file, "Read the changelog from a file (overrides --changelog)",
                    "CHANGELOG_FILE");
    });
    verbs.add<DeleteAsset>("delete-asset", "Delete a single asset from a version", [](CLI::App& app, DeleteAsset& v) {
        reference_and_version(app, v);
        cli::positional(app, "filename", v.filename, "")->type_name("FILENAME");
    });
    verbs.add<Delete>("delete",
                      "Delete a whole release: every platform's tarball + assets + tag (requires --confirm) [gh "
                      "release delete]",
                      [](CLI::App& app, Delete& v) {
                          reference_and_version(app, v);
                          // Not marked required for the parser: route(const Delete&) refuses when
                          // it is missing, so the user is told what the deletion would take away.
                          cli::flag(app, "--confirm", v.confirm, "");
                          cli::flag(app, "--force", v.force,
                                    "Unpublish even if other packages depend on this version (breaks them)");
                      });
    return verbs.converter();
}

}  // namespace orik::commands::release
