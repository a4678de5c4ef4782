// A worker program that ends at once, saying nothing: it reads its
// parameters from standard input, as a worker does, and exits.
#include <iostream>
#include <limits>

int main() {
    std::cin.ignore(std::numeric_limits<std::streamsize>::max());
    return 0;
}
