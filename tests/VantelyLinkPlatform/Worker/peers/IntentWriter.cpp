// A process of the after-login files for the tests to kill with SIGKILL:
//   intent_writer write FOLDER  writes the intent in FOLDER for ever, the flag
//                               alternating, printing "written R" after
//                               each write of revision R;
//   intent_writer own FOLDER    takes the worker lock of FOLDER, prints
//                               "owned" and waits to be killed.

#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>

#include "VantelyLinkPlatform/Worker/AfterLoginIntentFileStore.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerOwnership.hpp"

int main(int argc, char** argv) {
    using namespace vantely;
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "write" && mode != "own") {
        std::cerr << "usage: intent_writer write|own FOLDER\n";
        return 2;
    }
    try {
        const auto store = AfterLoginIntentFileStore::inFolder(argv[2]);
        if (mode == "own") {
            const AfterLoginWorkerOwnership ownership(store);
            std::cout << "owned" << std::endl;
            for (;;) ::pause();
        }
        for (bool enabled = true;; enabled = !enabled)
            std::cout << "written " << store.setEnabled(enabled).revision << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "intent_writer: " << error.what() << "\n";
        return 1;
    }
}
