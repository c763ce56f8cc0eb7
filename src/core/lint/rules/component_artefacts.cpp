// Component artefacts: symbol, footprint, 3D model, board, schematic, metadata.
#include <array>

#include "core/lint/rules/families.hpp"
#include "util/case_map.hpp"
#include "util/utf8.hpp"

namespace orik::core::lint::rules {
namespace {

using Endings = std::array<std::string_view, 2>;  // an empty slot is unused

// One kind of file a component should ship; either of its endings is enough to satisfy the row.
struct Artefact {
    Endings endings;
    // The warning when no shipped path has one of the endings; empty for the
    // 3D model, whose absence is judged by the STEP files beside it.
    std::string_view missing;
};

// Row order is the order of the findings. The endings must be lower case, because they are
// compared with lowered paths; a capital letter here would never match.
constexpr std::array<Artefact, 6> kArtefacts = {{
    {{".kicad_sym"}, "component has no schematic symbol (.kicad_sym): the wiki page won't show the symbol viewer."},
    {{".kicad_mod"}, "component has no PCB footprint (.kicad_mod): the wiki page won't show the footprint viewer."},
    {{".glb"}, ""},
    {{".kicad_pcb", ".brd"},
     "component has no board/layout (.kicad_pcb or .brd): nobody can reproduce or re-fab the design from this page."},
    {{".kicad_sch", ".sch"},
     "component has no schematic (.kicad_sch or .sch): the design can't be reviewed or reused, only the "
     "symbol/footprint can."},
    {{"_footprint.json", "_symbol.json"},
     "component has no footprint/symbol metadata (<name>_footprint.json / <name>_symbol.json): per-pad wire-attach "
     "data rides this, so importers can't place it programmatically."},
}};
constexpr Endings kStep = {".step", ".stp"};
constexpr std::string_view kStepOnly =
    "component has a STEP model but no .glb: the wiki 3D viewer needs GLB. Convert it (e.g. via meshport) before "
    "publishing.";
constexpr std::string_view kNoModel =
    "component has no 3D source (.glb or .step/.stp): components must ship a 3D model.";

// One match by one path is enough. The test for an empty ending matters because every string ends
// with the empty string: without it the unused slot of the ".glb" row would make that row pass as
// soon as the package ships any file.
bool any_ends_with(const std::vector<std::string>& paths, const Endings& endings) {
    for (const std::string& path : paths)
        for (std::string_view ending : endings)
            if (!ending.empty() && path.ends_with(ending)) return true;
    return false;
}

}  // namespace

void component_artefacts(const Context& context, std::vector<Finding>& out) {
    const Json& json = context.json();
    if (json.is_object()) {
        auto partial = json.find("confirmed_partial_component");
        // Only the JSON boolean true switches the rule off, and then for all six kinds at once;
        // the string "true" or the number 1 does not.
        if (partial != json.end() && partial->is_boolean() && partial->get<bool>()) return;
    }
    std::vector<std::string> paths;
    // Lowered once up front for all the rows, so that "Part.STEP" matches ".step".
    for (const std::string& path : context.publish_tree()) paths.push_back(utf8_lower(utf8_lossy(path)));
    for (const Artefact& artefact : kArtefacts) {
        if (any_ends_with(paths, artefact.endings)) continue;
        // An empty text marks the 3D model row, which picks one of two messages. A package
        // shipping only "part.step" gets six warnings, the third asking for the GLB; one shipping
        // none of these files gets five warnings and, in third place, the rule's only error.
        if (!artefact.missing.empty())
            out.push_back({std::string(artefact.missing), Level::warning});
        else if (any_ends_with(paths, kStep))
            out.push_back({std::string(kStepOnly), Level::warning});
        else
            out.push_back({std::string(kNoModel), Level::error});
    }
}

}  // namespace orik::core::lint::rules
