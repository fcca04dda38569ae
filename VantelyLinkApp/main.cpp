#include <exception>
#include <iostream>
#include <string_view>

#include "Platform/Coding/Codec.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerProcess.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerSmokeTest.hpp"

namespace {

/// Prints the smoke test's snapshot as one JSON document; status 1 when it fails.
int runWorkerSmokeTest() {
    try {
        std::cout << vantely::coding::canonicalJSON(vantely::runAfterLoginWorkerSmokeTest()) << "\n" << std::flush;
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "vantely-link: the after-login worker's smoke test failed: " << failure.what() << "\n";
        return 1;
    }
}

}  // namespace

// The roles of the program arrive one by one; every other invocation is a
// usage error.
int main(int argc, char** argv) {
    const std::string_view role = argc == 2 ? argv[1] : "";
    if (role == "--after-login-worker-smoke-test") return runWorkerSmokeTest();
    if (role == "--after-login-worker") {
        vantely::LinkDiagnosticsJournal::worker().attachAccessDiagnostics();
        return vantely::AfterLoginWorkerProcess::run();
    }
    std::cerr << "usage: vantely-link [--network-benchmark ARGS... | --native-sharing-check |\n"
                 "                     --export-diagnostics PATH | --after-login-worker |\n"
                 "                     --after-login-worker-smoke-test]\n";
    return 64;
}
