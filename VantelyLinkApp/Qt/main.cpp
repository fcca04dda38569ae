#include <string>
#include <vector>

#include "VantelyLinkApp/VantelyLinkEntryPoint.hpp"

int main(int argc, char** argv) {
    auto roles = vantely::VantelyLinkEntryPoint::liveRoles();
    roles.runWindowApplication = [](const std::vector<std::string>&) { return vantely::VantelyLinkEntryPoint::usage; };
    return vantely::VantelyLinkEntryPoint::main(std::vector<std::string>(argv, argv + argc), roles);
}
