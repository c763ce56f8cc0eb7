// Component artefacts, the sheet images of render/manifest.json, and models
// over the web budget, with the GLB files built here byte by byte.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "core/lint/glb.hpp"
#include "family_case.hpp"

namespace orik::core::lint::test {
namespace {

namespace fs = std::filesystem;

// The expected texts of the six artefact rules. Findings are compared by level and full text, so a
// changed word in a rule has to be changed here too.
const std::string kNoSymbol =
    "component has no schematic symbol (.kicad_sym): the wiki page won't show the symbol viewer.";
const std::string kNoFootprint =
    "component has no PCB footprint (.kicad_mod): the wiki page won't show the footprint viewer.";
// A warning, as a 3D source exists and only lacks the form for the viewer. A GLB beside the STEP
// silences it.
const std::string kStepOnly =
    "component has a STEP model but no .glb: the wiki 3D viewer needs GLB. Convert it (e.g. via meshport) before "
    "publishing.";
// The only one of the artefact rules that is an error. It needs both GLB and STEP to be missing,
// so it never appears together with the STEP warning.
const std::string kNoModel = "component has no 3D source (.glb or .step/.stp): components must ship a 3D model.";
const std::string kNoBoard =
    "component has no board/layout (.kicad_pcb or .brd): nobody can reproduce or re-fab the design from this page.";
const std::string kNoSchematic =
    "component has no schematic (.kicad_sch or .sch): the design can't be reviewed or reused, only the "
    "symbol/footprint can.";
// Either of the two files is enough, and the suffix is matched without regard to case:
// a_FOOTPRINT.json counts.
const std::string kNoMetadata =
    "component has no footprint/symbol metadata (<name>_footprint.json / <name>_symbol.json): per-pad wire-attach "
    "data rides this, so importers can't place it programmatically.";

// The index counts from zero and matches the image number: sheets[0] belongs to sheet-000.svg. The
// caller passes the image name in full, so the padding is checked as written text.
std::string gap(std::size_t index, const std::string& title, const std::string& image) {
    return "SHEETS_MANIFEST_MISMATCH: render/manifest.json sheets[" + std::to_string(index) + "] (\"" + title +
           "\") has no matching " + image + "; the Schematics section will render a gap there.";
}
// The opposite mismatch: an image with no entry. The count is the length of the list, so
// sheet-002.svg is the first one too many for a list of 2.
std::string unlisted(const std::string& image, std::size_t count) {
    return "SHEETS_MANIFEST_MISMATCH: " + image + " exists but sheets[] has only " + std::to_string(count) +
           " entries; it will not be labeled or shown.";
}
// Both figures are texts. The size has one decimal and is divided by 1024 * 1024, so 9,000,000
// bytes read as "8.6"; the vertices may be "unknown" if the model can't be read.
std::string heavy(const std::string& path, const std::string& mib, const std::string& vertices) {
    return "HEAVY_GLB: " + path + " is " + mib + " MB with " + vertices +
           " declared vertices, over the web budget (8 MB / 4M vertices); the page will render it click-to-load "
           "instead of inline. Decimate or compress it for an inline viewer.";
}

const Json kComponent = {{"type", "component"}};

// Writes the lowest byte first, as GLB requires, whatever the byte order of the machine: le32(2)
// is 02 00 00 00.
std::string le32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// A binary glTF file: header, a JSON chunk claiming `claimed` bytes (its real
// length unless given), then filler up to `size` bytes.
std::string glb(const std::string& json, std::size_t size = 0, std::optional<std::uint32_t> claimed = {}) {
    // The chunk length sits at byte 12, its type at 16 and the JSON at 20; other tests patch these
    // offsets. The total length in the header is left at 0, so a reader has to take the size from
    // the file itself.
    std::string out = "glTF" + le32(2) + le32(0) + le32(claimed.value_or(static_cast<std::uint32_t>(json.size()))) +
                      "JSON" + json;
    // Only ever grows the file. The filler lies behind the claimed chunk, so it adds to the size
    // without touching the JSON.
    if (out.size() < size) out.resize(size, ' ');
    return out;
}

// One mesh with one primitive whose positions are an accessor of `count`.
std::string mesh_json(std::uint64_t count) {
    // The count is only declared: no vertex data follows, so a file of some hundred bytes can
    // claim millions of vertices.
    return R"({"accessors":[{"count":)" + std::to_string(count) +
           R"(}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}]})";
}

TEST(LintComponent, Artefacts) {
    // Meets each artefact rule once, but with a STEP as its only model, so the STEP warning is
    // what remains. The capital extension also checks that case is ignored.
    const std::vector<std::pair<std::string, std::string>> complete = {
        {"part.kicad_sym", "x"}, {"part.kicad_mod", "x"}, {"model.STEP", "x"},
        {"board.kicad_pcb", "x"}, {"sheet.sch", "x"},     {"part_symbol.json", "{}"}};
    // Works on a copy, so each row starts from the full set again. A misspelt name would remove
    // nothing and quietly test the full set.
    auto without = [&](const std::string& name) {
        auto files = complete;
        std::erase_if(files, [&](const auto& f) { return f.first == name; });
        return files;
    };
    // Each row holds a label, the files, the package's JSON and the findings in order. In the
    // allowlist row model.STEP is on disk but matches none of the patterns; it would not ship, so
    // the rule reports no model at all. The confirmation counts only as the boolean true, and then
    // even the error is silenced.
    expect_family("component_artefacts", {
        {"only the STEP warning", complete, kComponent, {warning(kStepOnly)}},
        {"no model at all is the one error", without("model.STEP"), kComponent, {error(kNoModel)}},
        {"a GLB beside the STEP", [&] { auto f = complete; f.push_back({"cad/Model.GLB", "x"}); return f; }(),
         kComponent, {}},
        {"stp and brd and kicad_sch and footprint metadata count",
         {{"a.kicad_sym", ""}, {"a.kicad_mod", ""}, {"m.stp", ""}, {"b.BRD", ""}, {"s.kicad_sch", ""},
          {"a_FOOTPRINT.json", ""}},
         kComponent, {warning(kStepOnly)}},
        {"empty package, in table order", {{"README.md", "x"}}, kComponent,
         {warning(kNoSymbol), warning(kNoFootprint), error(kNoModel), warning(kNoBoard), warning(kNoSchematic),
          warning(kNoMetadata)}},
        {"confirmed partial silences all six", {}, {{"type", "component"}, {"confirmed_partial_component", true}}, {}},
        {"a string true silences nothing", without("model.STEP"),
         {{"type", "component"}, {"confirmed_partial_component", "true"}}, {error(kNoModel)}},
        {"other package types", {}, {{"type", "app"}}, {}},
        {"files allowlist leaves the model out", complete,
         {{"type", "component"}, {"files", {"*.kicad_*", "*.sch", "*.json"}}}, {error(kNoModel)}},
    });
}

TEST(LintComponent, SheetsManifest) {
    // A title may be a plain text or an object with a title, so this list has two entries, Power
    // and x.
    const std::string sheets = R"({"sheets":["Power",{"title":"x"}]})";
    // Gaps come first, in list order, then images past the list. With two entries, sheet-002 and
    // sheet-003 are reported, each with the count 2. That second scan stops at the first missing
    // number: with one entry and no sheet-001, sheet-002 goes unseen. The file sheet-001.svg/x
    // makes a directory of that name, which is enough to close the gap. An empty or wrongly shaped
    // sheets value gives no finding, even if an image exists.
    expect_family("sheets_manifest", {
        {"gap named by its title; a present image is quiet",
         {{"render/manifest.json", sheets}, {"render/sheet-001.svg", "<svg/>"}}, kComponent,
         {warning(gap(0, "Power", "render/sheet-000.svg"))}},
        {"images past the list",
         {{"render/manifest.json", sheets}, {"render/sheet-001.svg", ""}, {"render/sheet-002.svg", ""},
          {"render/sheet-003.svg", ""}},
         kComponent,
         {warning(gap(0, "Power", "render/sheet-000.svg")), warning(unlisted("render/sheet-002.svg", 2)),
          warning(unlisted("render/sheet-003.svg", 2))}},
        {"the first missing image ends the scan",
         {{"render/manifest.json", R"({"sheets":["A"]})"}, {"render/sheet-000.svg", ""}, {"render/sheet-002.svg", ""}},
         kComponent, {}},
        {"a directory counts as an image; a non-string title is ?",
         {{"render/manifest.json", R"({"sheets":[1, "B"]})"}, {"render/sheet-001.svg/x", ""}}, kComponent,
         {warning(gap(0, "?", "render/sheet-000.svg"))}},
        {"not JSON",
         {{"render/manifest.json", "{\"sheets\": ["}}, kComponent,
         {warning("SHEETS_MANIFEST_MISMATCH: render/manifest.json is not valid JSON; the schematic viewer cannot "
                  "read it.")}},
        {"nested past the depth guard reads as not JSON",
         {{"render/manifest.json", std::string(100000, '[')}}, kComponent,
         {warning("SHEETS_MANIFEST_MISMATCH: render/manifest.json is not valid JSON; the schematic viewer cannot "
                  "read it.")}},
        {"no manifest", {{"render/sheet-000.svg", ""}}, kComponent, {}},
        {"empty sheets", {{"render/manifest.json", R"({"sheets":[]})"}, {"render/sheet-000.svg", ""}}, kComponent, {}},
        {"sheets not an array", {{"render/manifest.json", R"({"sheets":{"0":"A"}})"}}, kComponent, {}},
        {"manifest not an object", {{"render/manifest.json", R"(["A"])"}}, kComponent, {}},
        {"other package types", {{"render/manifest.json", "{"}}, {{"type", "app"}}, {}},
    });
}

// Indices grow past three digits without losing the padding below them.
TEST(LintComponent, SheetNumbersPastThreeDigits) {
    orik::test::TempDir dir;
    Json titles = Json::array();
    for (int i = 0; i < 1000; ++i) titles.push_back("s" + std::to_string(i));
    dir.write("render/manifest.json", dump_compact({{"sheets", titles}}));
    // The longest name, render/sheet-1000.svg, takes 21 characters and the closing zero.
    char name[32];
    // Runs to 1000 inclusive, one past the last entry s999, so that exactly one image is unlisted.
    for (int i = 0; i <= 1000; ++i) {
        // Leaves one gap at a low index, whose name must still be padded to sheet-005.
        if (i == 5) continue;
        // %03d sets a minimum width: 5 becomes 005, while 1000 keeps its four digits.
        std::snprintf(name, sizeof name, "render/sheet-%03d.svg", i);
        dir.write(name, "");
    }
    // Number 1001 is missing, so the scan ends there and this image must not be reported.
    dir.write("render/sheet-1002.svg", "");
    EXPECT_EQ(run_family("sheets_manifest", dir.path(), kComponent),
              (std::vector<Finding>{warning(gap(5, "s5", "render/sheet-005.svg")),
                                    warning(unlisted("render/sheet-1000.svg", 1000))}));
}

// A manifest may list far more sheets than there are images: every element is
// looked up once and reported once, and the run stays linear. At this length
// a cost growing with the square of the list (some 10^10 steps) runs past the
// test's time limit unless each step is nearly free, while the linear run
// takes a small part of it even in the sanitizer tree.
TEST(LintComponent, HugeSheetsArrayStaysLinear) {
    // Large enough for a quadratic cost to show, yet the manifest is only about 400 kB, as each
    // further entry takes two bytes.
    constexpr std::size_t kSheets = 200'000;
    orik::test::TempDir dir;
    std::string text = "{\"sheets\":[";
    // The first entry has a title and the others are the number 0, so every gap is titled "?".
    for (std::size_t i = 0; i < kSheets; ++i) text += i ? ",0" : "\"first\"";
    text += "]}";
    dir.write("render/manifest.json", text);
    // Closes the gap at index 0, which leaves 199,999 findings.
    dir.write("render/sheet-000.svg", "");
    std::vector<Finding> got = run_family("sheets_manifest", dir.path(), kComponent);
    // An assertion that ends the test, as front and back must not be called on an empty result.
    ASSERT_EQ(got.size(), kSheets - 1);
    EXPECT_EQ(got.front(), warning(gap(1, "?", "render/sheet-001.svg")));
    // The last index shows that the list was followed to its end, with a six-digit image number.
    EXPECT_EQ(got.back(), warning(gap(kSheets - 1, "?", "render/sheet-199999.svg")));
}

TEST(LintComponent, GlbReader) {
    struct Case {
        std::string what;
        std::string bytes;
        // Absent means that no count could be read. Zero is a real count, given by a file whose
        // meshes array is empty.
        std::optional<std::uint64_t> vertices;
    };
    // Accessors 0 and 1 count 10 and 5. The first mesh uses both for 15, the second uses accessor
    // 0 again for 10, making 25: a shared accessor counts once per use. Nothing is added for a
    // count that is negative, written as 2.0 or missing, nor for a position index that is out of
    // range, negative, huge or a text. The mesh without primitives and the entry 7 are passed
    // over, so one bad entry doesn't void the rest.
    const std::string two_meshes =
        R"({"accessors":[{"count":10},{"count":5},{"count":-3},{"count":2.0},{}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}},{"attributes":{"POSITION":1}}]},)"
        R"({"primitives":[{"attributes":{"POSITION":0}},{"attributes":{"POSITION":2}},{"attributes":{"POSITION":3}},)"
        R"({"attributes":{"POSITION":4}},{"attributes":{"POSITION":5}},{"attributes":{"POSITION":-1}},)"
        R"({"attributes":{"POSITION":18446744073709551615}},{"attributes":{"POSITION":1e300}},)"
        R"({"attributes":{"POSITION":"0"}},{"attributes":{}},{}]},{"name":"no primitives"},7]})";
    // The saturation row adds 2 to the largest 64-bit number; wrapping would give 1 and let a huge
    // model pass as tiny. The claimed length must fit in what follows byte 20: one byte more is
    // refused, and 0xffffffff must not wrap round to a small offset when added to it. A claim of
    // 10 cuts the JSON in the middle, so it doesn't parse.
    const std::vector<Case> cases = {
        {"one mesh", glb(mesh_json(4'000'001)), 4'000'001},
        {"sums primitives of every mesh; unusable ones add nothing", glb(two_meshes), 25},
        {"counts saturate instead of wrapping",
         glb(R"({"accessors":[{"count":18446744073709551615},{"count":2}],)"
             R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}},{"attributes":{"POSITION":1}}]}]})"),
         18446744073709551615u},
        {"empty meshes count zero", glb(R"({"accessors":[],"meshes":[]})"), 0},
        {"no accessors array", glb(R"({"meshes":[]})"), std::nullopt},
        {"meshes not an array", glb(R"({"accessors":[],"meshes":{}})"), std::nullopt},
        {"chunk length past the end", glb(mesh_json(5), 0, 4'000'000'000u), std::nullopt},
        {"chunk length one past the end", glb(mesh_json(5), 0, static_cast<std::uint32_t>(mesh_json(5).size() + 1)),
         std::nullopt},
        {"largest 32-bit length cannot wrap", glb(mesh_json(5), 0, 0xffffffffu), std::nullopt},
        {"shorter length cuts the JSON", glb(mesh_json(5), 0, 10), std::nullopt},
        {"trailing binary chunk is not read", glb(mesh_json(7), 4096), 7},
        {"wrong magic", "gltf" + glb(mesh_json(5)).substr(4), std::nullopt},
        {"wrong chunk type", glb(mesh_json(5)).replace(16, 4, "BIN\0"), std::nullopt},
        {"shorter than the header", "glTF", std::nullopt},
        {"JSON text that is no object", glb("[1,2]"), std::nullopt},
    };
    for (const Case& c : cases) {
        orik::test::TempDir dir;
        // Two levels of failure: no model if the path is no readable regular file, and a model
        // without a vertex count if its content is no usable GLB.
        std::optional<glb::Model> model = glb::read_model(dir.write("m.glb", c.bytes));
        ASSERT_TRUE(model) << c.what;
        // Holds for broken content too, so an unreadable model can still be measured against the
        // size budget.
        EXPECT_EQ(model->size, c.bytes.size()) << c.what;
        EXPECT_EQ(model->vertices, c.vertices) << c.what;
    }
}

TEST(LintComponent, GlbReaderTakesRegularFilesOnly) {
    orik::test::TempDir dir;
    // Opening a FIFO for reading waits for a writer, and none ever comes here, so a reader that
    // opens it plainly would hang.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.glb").c_str(), 0600), 0);
    fs::create_directories(dir.path() / "dir.glb");
    // The link leads to a device that never ends. The kind of file has to be judged by the link's
    // target.
    fs::create_symlink("/dev/zero", dir.path() / "zero.glb");
    for (const char* name : {"fifo.glb", "dir.glb", "zero.glb", "missing.glb"})
        EXPECT_FALSE(glb::read_model(dir.path() / name)) << name;
}

// A JSON chunk larger than any reader holds in memory is left unread.
TEST(LintComponent, GlbChunkOverTheCeilingIsUnknown) {
    orik::test::TempDir dir;
    // Starts from a valid small file, so the length patched in below is all that is wrong with it.
    fs::path path = dir.write("big.glb", glb(mesh_json(9)));
    // One byte over the ceiling, the smallest claim that must be refused.
    std::uint32_t claimed = static_cast<std::uint32_t>(kRegularFileCeiling + 1);
    {
        // Opening for both reading and writing keeps the content; writing alone would truncate the
        // file. The block closes the stream, so the patch is on disk before the resize.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // The chunk length follows the magic, the version and the total length, four bytes each.
        f.seekp(12);
        f << le32(claimed);
    }
    // The 20 bytes before the JSON are added so that the claimed chunk fits in the file. Otherwise
    // the rule for lengths past the end would give the same answer and the ceiling would go
    // untested.
    fs::resize_file(path, claimed + 20);  // sparse: the size is all that is needed
    std::optional<glb::Model> model = glb::read_model(path);
    // The model itself must still be there; only its count is unknown.
    ASSERT_TRUE(model);
    EXPECT_EQ(model->vertices, std::nullopt);
}

TEST(LintComponent, HeavyGlb) {
    // Used only for its size of 1,048,576 bytes, which makes a padded model read as "1.0" MB.
    const std::string mib = std::string(1024 * 1024, ' ');
    // Seven directories deep, one more than the walk goes.
    const std::string deep = "a/b/c/d/e/f/g/model.glb";
    // The size budget is 8 * 1024 * 1024 = 8,388,608 bytes, so 9,000,000 is over it. Either budget
    // is enough for a finding, but exactly 4,000,000 vertices is not over. The skipped and too
    // deep models all claim 5,000,000, so they would be reported if the walk reached them.
    // Slightly different counts tell the others apart, and small files read as "0.0" MB.
    expect_family("heavy_glb", {
        {"invalid model over the size budget", {{"model.glb", std::string(9'000'000, 'x')}}, kComponent,
         {warning(heavy("model.glb", "8.6", "unknown"))}},
        {"too many vertices, in any package type, case-blind name",
         {{"assets/Model.GLB", glb(mesh_json(4'000'001), mib.size())}}, {{"type", "app"}},
         {warning(heavy("assets/Model.GLB", "1.0", "4000001"))}},
        {"exactly the vertex budget", {{"m.glb", glb(mesh_json(4'000'000), mib.size())}}, kComponent, {}},
        {"valid model over the size budget keeps its count",
         {{"demo.glb", glb(mesh_json(12), 10'000'000)}}, {{"type", "app"}},
         {warning(heavy("demo.glb", "9.5", "12"))}},
        {"tool and dependency directories are skipped",
         {{"node_modules/x/model.glb", glb(mesh_json(5'000'000))}, {".git/m.glb", glb(mesh_json(5'000'000))},
          {".orikpkg/m.glb", glb(mesh_json(5'000'000))}, {"__MACOSX/m.glb", glb(mesh_json(5'000'000))}},
         kComponent, {}},
        {"six levels below is the deepest walked",
         {{deep, glb(mesh_json(5'000'000))}, {"a/b/c/d/e/f/model.glb", glb(mesh_json(5'000'001))}}, kComponent,
         {warning(heavy("a/b/c/d/e/f/model.glb", "0.0", "5000001"))}},
        {"listings sorted",
         {{"z.glb", glb(mesh_json(5'000'002))}, {"a.glb", glb(mesh_json(5'000'001))},
          {"m/x.glb", glb(mesh_json(5'000'003))}},
         kComponent,
         {warning(heavy("a.glb", "0.0", "5000001")), warning(heavy("m/x.glb", "0.0", "5000003")),
          warning(heavy("z.glb", "0.0", "5000002"))}},
    });
}

// Met first (sorted before "z"), a link deep in the tree reaches z/1 at depth
// five, too deep to list what lies below it; the model is still found by its
// own shorter path.
TEST(LintComponent, ALinkDeepInTheTreeHidesNothing) {
    orik::test::TempDir dir;
    // Six directories down, the deepest level walked, so it is found only if the walk comes by the
    // direct path.
    dir.write("z/1/2/3/4/5/m.glb", glb(mesh_json(4'000'001)));
    fs::create_directories(dir.path() / "b/c/d/e");
    // The target is relative to the link's own directory: four steps up from b/c/d/e is the
    // package root. A walk that marked z/1 as done on this first visit would skip it later and
    // lose the model.
    fs::create_symlink("../../../../z/1", dir.path() / "b/c/d/e/l");
    // The model is reported once, under its direct path.
    EXPECT_EQ(run_family("heavy_glb", dir.path(), kComponent),
              (std::vector<Finding>{warning(heavy("z/1/2/3/4/5/m.glb", "0.0", "4000001"))}));
}

// What lies behind a link out of the package never ships; a link to "/" would
// otherwise walk six levels of the whole file system.
TEST(LintComponent, LinksOutOfThePackageAreNotWalked) {
    // A separate directory, so the link below really leaves the package. Its model has its own
    // vertex count, which would show in the finding if the link were followed.
    orik::test::TempDir outside;
    outside.write("far/m.glb", glb(mesh_json(4'000'001)));
    orik::test::TempDir dir;
    // An ordinary model inside, so that a walk which finds nothing at all can't pass.
    dir.write("own/m.glb", glb(mesh_json(4'000'002)));
    fs::create_symlink(outside.path() / "far", dir.path() / "far");
    fs::create_symlink("/", dir.path() / "root");
    EXPECT_EQ(run_family("heavy_glb", dir.path(), kComponent),
              (std::vector<Finding>{warning(heavy("own/m.glb", "0.0", "4000002"))}));
}

// Ten links from a directory to itself would be 10^6 listings at the depth
// limit; each directory is walked once, and special files are never waited on.
TEST(LintComponent, SelfLinksAndFifosEndWithoutAHang) {
    orik::test::TempDir dir;
    dir.write("model.glb", glb(mesh_json(4'000'001)));
    dir.write("sub/inner.glb", glb(mesh_json(4'000'002)));
    for (int i = 0; i < 10; ++i) {
        // Both kinds of link form a cycle: self points to its own directory, up from sub back to
        // the root.
        fs::create_symlink(".", dir.path() / ("self" + std::to_string(i)));
        fs::create_symlink("..", dir.path() / "sub" / ("up" + std::to_string(i)));
    }
    // The whole lint runs here and not one family, so files read by other rules are replaced by
    // FIFOs as well.
    ASSERT_EQ(::mkfifo((dir.path() / "README.md").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir.path() / "trap.glb").c_str(), 0600), 0);
    fs::create_directories(dir.path() / "render");
    ASSERT_EQ(::mkfifo((dir.path() / "render/manifest.json").c_str(), 0600), 0);
    manifest::Manifest m{"package.json", kComponent};
    // Shared with the thread, which may outlive this test if it hangs. A promise on the stack
    // would then be gone when the thread sets its value. For the same reason the thread gets
    // copies of the path and the manifest.
    auto done = std::make_shared<std::promise<std::vector<Finding>>>();
    auto result = done->get_future();
    // Detached, so that a hang fails the test instead of blocking the whole run.
    std::thread([done, path = dir.path(), m] { done->set_value(run_pre_publish(path, m)); }).detach();
    // Has to end the test on a timeout, because get below would wait for the result without limit.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the lint hung";
    std::vector<Finding> models;
    // This sparse package draws findings from other rules too. Only those for models and sheets
    // matter here, and a FIFO must give neither.
    for (const Finding& f : result.get())
        if (f.message.starts_with("HEAVY_GLB") || f.message.starts_with("SHEETS_")) models.push_back(f);
    // Each model appears once and under its own path, not again as self0/model.glb or
    // sub/up0/model.glb.
    EXPECT_EQ(models, (std::vector<Finding>{warning(heavy("model.glb", "0.0", "4000001")),
                                            warning(heavy("sub/inner.glb", "0.0", "4000002"))}));
}

}  // namespace
}  // namespace orik::core::lint::test
