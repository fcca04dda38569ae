// A process that holds a transfer store with one owned file until its
// standard input closes (or it is killed): the store's crash and clone
// tests. It prints "owned <path>" once the file exists.
//
//   transfer_store_holder             an owned file written through a sink
//   transfer_store_holder <source>    the source imported (cloned where it can be)

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#include "Platform/Core/Bytes.hpp"
#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/OwnedFileSink.hpp"

namespace {

std::shared_ptr<vantely::OwnedFile> makeOwnedFile(int argc, char** argv) {
    if (argc > 1) return vantely::OwnedFile::importing(std::filesystem::path(argv[1]), std::int64_t{1} << 30);
    vantely::OwnedFileSink sink(16);
    sink.write(vantely::viewOf("held"));
    return sink.finish();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto owned = makeOwnedFile(argc, argv);
        std::printf("owned %s\n", owned->url().c_str());
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "transfer_store_holder: %s\n", error.what());
        return 1;
    }
}
