#pragma once
// The registry operator's host names that more than the client needs: the
// lint warns when shipped files name internal hosts instead of the public one.

namespace orik {

// Container and service hosts live below this domain; none is reachable from outside.
inline constexpr const char* INTERNAL_DOMAIN = "orik.internal";
// The host of the default registry address.
inline constexpr const char* DEFAULT_PUBLIC_HOST = "wiki.orik.dev";

}  // namespace orik
