#include <cstdio>

int main() {
    std::fprintf(stderr, "Quillane: the launcher is not built yet.\n");
    return 0;
}
