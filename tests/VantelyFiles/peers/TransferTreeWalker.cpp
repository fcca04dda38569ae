// The walk of the tree-change test, in a process of its own so that its
// store and its pool are its own and the test can stop it (SIGSTOP) while it
// copies. It writes its store's folder as a line on descriptor 3, waits for a
// byte on its standard input, walks TREE and reports "<failure case or ok>
// <owned copies left>" on descriptor 3.
//
//   transfer_tree_walker TREE

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"
#include "VantelyFiles/RemoteTransferOperations.hpp"
#include "VantelyFiles/TransferStorage.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

namespace fs = std::filesystem;
namespace asio = runtime::asio;

bool report(const std::string& line) {
    const std::string text = line + "\n";
    return ::write(3, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

/// "ok", or the case the walk failed with.
asio::awaitable<std::string> walkOutcome(fs::path tree) {
    try {
        auto loading = loadingTransferItem(std::move(tree), "t", RemoteFileTreeLimits::defaultLimits());
        const auto item = co_await std::move(loading);
        co_return "ok";
    } catch (const RemoteFileTransferFailure& failure) {
        co_return std::string(caseName(failure.code()));
    }
}

/// What the store holds besides its lease once every queued removal ran.
std::size_t ownedCopiesLeft(testing::PeerThread& loop) {
    testing::awaitOn(loop.executor(), TransferStorage::settle(std::chrono::minutes(1)));
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(TransferStorage::shared()->directory()))
        if (entry.path().filename() != "lease") ++count;
    return count;
}

int walk(const fs::path& tree) {
    if (!report(TransferStorage::shared()->directory().string())) return 1;
    char go = 0;
    if (::read(0, &go, 1) != 1) return 0;
    testing::PeerThread loop;
    const auto outcome = testing::awaitOn(loop.executor(), walkOutcome(tree));
    return report(outcome + " " + std::to_string(ownedCopiesLeft(loop))) ? 0 : 1;
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: transfer_tree_walker TREE\n");
        return 2;
    }
    try {
        return vantely::walk(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "transfer_tree_walker: %s\n", error.what());
        return 1;
    }
}
