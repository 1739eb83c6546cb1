#include <cstdio>

#include "common/app_state.h"

// The wizard's pages are still being built; until then the program only sets
// up its shared state and says so.
int main() {
    theApp.initSharedState();
    std::fprintf(stderr, "Halvern: the wizard is not built yet.\n");
    return 0;
}
