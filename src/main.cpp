#include <cstdio>

int main() {
    std::puts("orik-wiki " ORIK_VERSION);
    return 0;
}
