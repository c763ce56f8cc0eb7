// The install-script convention and binaries in the publish tree.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "core/lint/shipped_binaries.hpp"
#include "family_case.hpp"

namespace orik::core::lint::test {
namespace {

std::string copies(const std::string& lines) {
    return "install.sh copies files into a standard install target without a symlink. The Orik convention is to "
           "symlink (ln -sfn) install targets back into ~/project/orik_modules/<slug>/ so edits propagate and "
           "reinstalls don't clobber. If this app ships a prebuilt binary or only wires hooks/config, set \"bundled\": "
           "true in package.json to opt out. Offending line(s):\n" +
           lines;
}
std::string binary_in_repo(int count, const std::string& listed, const std::string& note) {
    return "BINARY_IN_REPO: " + std::to_string(count) +
           " binary/archive/installer file(s) are about to ship in the install tarball:\n      " + listed +
           "\n    The tarball is only the install payload (manifest + install scripts + skills). A downloadable binary "
           "or installer -- Windows, macOS, or Linux -- is a RELEASE asset (orik-wiki release upload <ref> <ver> "
           "<file> --platform <windows|macos|linux>), never tarball content; the repo is for source and README "
           "images." +
           note;
}
std::string pkg_vs_release(const std::string& path, const std::string& kind, const std::string& platform) {
    return "PKG_VS_RELEASE: " + path + " is a " + kind +
           " binary sitting in the install tarball. The tarball is only the install payload (manifest + install "
           "scripts + skills); every downloadable binary -- Windows/macOS/Linux -- and every installer is a RELEASE "
           "asset, not tarball content. Ship it with `orik-wiki release upload <owner>/<slug>@<version> " +
           path + " --platform " + platform + "`.";
}

TEST(LintShippedBinaries, InstallSymlink) {
    const std::string copy = "cp build/tool ~/.local/bin/tool";
    const Json app = {{"type", "app"}};
    expect_family("install_symlink", {
        {"link three lines above", {{"install.sh", "ln -sfn a b\n1\n2\n" + copy + "\n"}}, app, {}},
        {"link four lines above", {{"install.sh", "ln -sfn a b\n1\n2\n3\n  " + copy + "  \n"}}, app,
         {error(copies("    install.sh:5  " + copy))}},
        {"link two lines below", {{"install.sh", copy + "\n1\nln -s a b\n"}}, app, {}},
        {"link three lines below", {{"install.sh", copy + "\n1\n2\nln -s a b\n"}}, app,
         {error(copies("    install.sh:1  " + copy))}},
        {"comment, install -m, other target, carriage return kept",
         {{"install.sh", "# cp x /usr/local/bin/\ninstall -m 755 x /usr/local/bin/x\r\ncp x /opt/bin/\nrsync -a s/ "
                         "~/.orik/skills/s/\n"}},
         app,
         {error(copies("    install.sh:2  install -m 755 x /usr/local/bin/x\n    install.sh:4  rsync -a s/ ~/.orik/skills/s/"))}},
        {"bundled true opts out", {{"install.sh", copy}}, {{"type", "app"}, {"bundled", true}}, {}},
        {"install_style opts out", {{"install.sh", copy}}, {{"install_style", "bundled"}}, {}},
        {"bundled string does not", {{"install.sh", copy}}, {{"bundled", "true"}}, {error(copies("    install.sh:1  " + copy))}},
        {"bootstrap skips", {{"install.sh", copy}}, {{"type", "bootstrap"}}, {}},
    });
}

TEST(LintShippedBinaries, BinaryInRepoAndPkgVsRelease) {
    orik::test::TempDir dir;
    for (int i = 0; i < 12; ++i) dir.write("dist/a" + std::to_string(i) + ".zip", "PK");
    dir.write("Setup.EXE", "MZ\x90");
    dir.write("bin", "plain");
    dir.write("tools/mach", std::string("\xca\xfe\xba\xbe", 4) + "x");
    dir.write("tools/elf", std::string("\x7f" "ELF", 4));
    dir.write("notes.txt", "Mx and more");
    dir.write("one", "M");
    auto binaries = run_family("binary_in_repo", dir.path(), Json::object());
    ASSERT_EQ(binaries.size(), 1u);
    EXPECT_TRUE(is_warning(binaries[0].level));
    // Twelve archives, the installer and the extensionless "bin".
    EXPECT_TRUE(binaries[0].message.starts_with("BINARY_IN_REPO: 14 binary/archive/installer file(s)"))
        << binaries[0].message;
    EXPECT_TRUE(binaries[0].message.ends_with(
        " 1 of these are Windows/macOS installers or platform packages (Setup.EXE) -- those ESPECIALLY do not belong "
        "in a tarball; they are downloads."))
        << binaries[0].message;
    EXPECT_EQ(run_family("pkg_vs_release", dir.path(), Json::object()),
              (std::vector<Finding>{warning(pkg_vs_release("Setup.EXE", "Windows PE/.exe", "windows")),
                                    warning(pkg_vs_release("tools/elf", "Linux ELF", "linux")),
                                    warning(pkg_vs_release("tools/mach", "macOS Mach-O", "macos"))}));
}

TEST(LintShippedBinaries, ExactBinaryMessage) {
    expect_family("binary_in_repo", {
        {"two archives, no installer (.tgz never ships)", {{"a.zip", "x"}, {"b.tgz", "x"}, {"tools/b.so", "x"}}, Json::object(),
         {warning(binary_in_repo(2, "a.zip\n      tools/b.so", ""))}},
        {"images are not binaries", {{"a.png", "x"}, {"m.glb", "x"}}, Json::object(), {}},
        // Lower-casing is the full Unicode mapping, under which the Kelvin sign becomes "k".
        {"an extension lower-cased beyond ASCII", {{"x.P\xe2\x84\xaaG", ""}}, Json::object(),
         {warning(binary_in_repo(1, "x.P\xe2\x84\xaaG",
                                 " 1 of these are Windows/macOS installers or platform packages (x.P\xe2\x84\xaaG) -- "
                                 "those ESPECIALLY do not belong in a tarball; they are downloads."))}},
        {"ten binaries listed, five installers named",
         {{"a.zip", ""}, {"b.exe", ""}, {"c.msi", ""}, {"d.dmg", ""}, {"e.pkg", ""}, {"f.deb", ""}, {"g.rpm", ""},
          {"h.app", ""}, {"i.AppImage", ""}, {"j.wasm", ""}, {"k.dylib", ""}},
         Json::object(),
         {warning(binary_in_repo(11,
                                 "a.zip\n      b.exe\n      c.msi\n      d.dmg\n      e.pkg\n      f.deb\n      "
                                 "g.rpm\n      h.app\n      i.AppImage\n      j.wasm",
                                 " 8 of these are Windows/macOS installers or platform packages (b.exe, c.msi, d.dmg, "
                                 "e.pkg, f.deb) -- those ESPECIALLY do not belong in a tarball; they are downloads."))}},
    });
}

TEST(LintShippedBinaries, FirstBytes) {
    const BinaryKind* none = nullptr;
    struct Case {
        std::string head;
        std::string_view kind;  // empty: none
    } cases[] = {
        {"MZ", "Windows PE/.exe"},
        {std::string("MZ\x7f" "E", 4), "Windows PE/.exe"},
        {"\x7f" "ELF", "Linux ELF"},
        {"\xce\xfa\xed\xfe", "macOS Mach-O"},
        {"\xcf\xfa\xed\xfe", "macOS Mach-O"},
        {"\xfe\xed\xfa\xce", "macOS Mach-O"},
        {"\xfe\xed\xfa\xcf", "macOS Mach-O"},
        {"\xca\xfe\xba\xbe", "macOS Mach-O"},
        {"\x7f" "EL", ""},
        {"\xca\xfe\xba", ""},
        {"M", ""},
        {"Mx", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const BinaryKind* kind = binary_kind(c.head);
        if (c.kind.empty())
            EXPECT_EQ(kind, none) << ::testing::PrintToString(c.head);
        else
            EXPECT_EQ(kind ? kind->name : "", c.kind) << ::testing::PrintToString(c.head);
    }
}

TEST(LintShippedBinaries, FifosAndLinksToThemArePassedOver) {
    orik::test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.exe").c_str(), 0600), 0);
    // A "files" list keeps README.md even when it is a link; the scans must not wait on the FIFO behind it.
    for (const char* name : {"README.md", "install.sh", "main.py", "notes.txt"})
        std::filesystem::create_symlink("pipe.exe", dir.path() / name);
    const Json json = {{"type", "app"}, {"files", {"pipe.exe", "install.sh", "main.py", "notes.txt"}}};
    auto done = std::make_shared<std::promise<std::vector<Finding>>>();
    auto result = done->get_future();
    // Detached, so that a hang fails the test instead of blocking the whole run.
    std::thread([done, path = dir.path(), json] {
        std::vector<Finding> all;
        for (const char* id : {"install_symlink", "pkg_vs_release", "deps_undeclared", "noncanonical_host"})
            for (Finding& f : run_family(id, path, json)) all.push_back(std::move(f));
        done->set_value(std::move(all));
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a scan waited on a FIFO";
    EXPECT_TRUE(result.get().empty());
}

}  // namespace
}  // namespace orik::core::lint::test
