// PKG_VS_RELEASE: executables recognised by their first bytes.
#include "core/lint/rules/families.hpp"
#include "core/lint/shipped_binaries.hpp"

namespace orik::core::lint::rules {

void pkg_vs_release(const Context& context, std::vector<Finding>& out) {
    for (const std::string& path : context.publish_tree()) {
        // Four bytes through the frame reader: a link to a FIFO is refused, never waited on.
        std::optional<std::string> head = context.read_head(path, 4);
        if (!head) continue;
        const BinaryKind* kind = binary_kind(*head);
        if (!kind) continue;
        out.push_back({fill("PKG_VS_RELEASE: {} is a {} binary sitting in the install tarball. The tarball is only the "
                            "install payload (manifest + install scripts + skills); every downloadable binary -- "
                            "Windows/macOS/Linux -- and every installer is a RELEASE asset, not tarball content. Ship it "
                            "with `orik-wiki release upload <owner>/<slug>@<version> {0} --platform {2}`.",
                            {path, std::string(kind->name), std::string(kind->platform)}),
                       Level::warning});
    }
}

}  // namespace orik::core::lint::rules
