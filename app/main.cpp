#include <cstdio>

int main() {
    std::fputs("The window is not built yet.\n", stderr);
    return 1;
}
