// A local registry for the start-up benchmarks: answers GET /health with a
// small JSON body, holds every usage report without answering, prints its
// port on the first line and serves until it is killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "support/fake_registry.hpp"

int main() {
    using orik::test::Reply;
    orik::test::FakeRegistry registry;
    registry.on("GET", "/health", Reply::json(200, {{"ok", true}}));
    Reply hung = Reply::empty(204);
    hung.delay = std::chrono::hours(1);
    registry.on("POST", "/api/telemetry", hung);
    std::printf("%d\n", registry.port());
    std::fflush(stdout);
    for (;;) pause();
}
