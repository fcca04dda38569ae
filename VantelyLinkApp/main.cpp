#include <iostream>

// The roles of the program arrive one by one; until they do, every invocation
// is a usage error.
int main() {
    std::cerr << "usage: vantely-link [--network-benchmark ARGS... | --native-sharing-check |\n"
                 "                     --export-diagnostics PATH | --after-login-worker |\n"
                 "                     --after-login-worker-smoke-test]\n";
    return 64;
}
