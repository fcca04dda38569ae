// vantely-link-mapping: the port-mapping service, one process per client
// role, started by the first client that connects.

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "VantelyLinkMapping/MappingServiceMain.hpp"

int main(int argc, char** argv) {
    // A client gone mid-write, or a closed output, is the writer's error to see, not the process's end.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto options = vantely::MappingServiceOptions::parse(arguments);
    if (!options) {
        std::cerr << vantely::MappingServiceOptions::usage << std::endl;
        return 64;  // EX_USAGE
    }
    return vantely::MappingServiceMain::run(*options);
}
