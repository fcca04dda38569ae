/*
 * Starts the program by adding the window role to the live roles and letting the entry point
 * dispatch.
 */
#include <string>
#include <vector>

#include "VantelyLinkApp/Qt/LinkWindowApplication.hpp"
#include "VantelyLinkApp/VantelyLinkEntryPoint.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    auto roles = vantely::VantelyLinkEntryPoint::liveRoles();
    // Qt may remove its own options from argc, hence the reference.
    roles.runWindowApplication = [&argc, argv](const std::vector<std::string>& chosen) {
        return vantely::runLinkWindowApplication(argc, argv, chosen);
    };
    return vantely::VantelyLinkEntryPoint::main(arguments, roles);
}
