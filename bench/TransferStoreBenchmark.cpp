// The measuring end of bench/transfer-store.sh: importing one large file
// into the transfer store (OwnedFile::importing, the copy path where the
// file system cannot clone) beside `cp` of the same file, and building a
// transfer item of a tree (loadingTransferItem) beside `cp -r` of the same
// tree. Both sides read the same warm sources and write to the same file
// system; rounds alternate, and which side goes first swaps every round.
// Between measurements, outside the timings, every copy is removed and the
// dirty pages are written back (sync), so neither side pays for the other's
// writeback. Prints one line per round, in seconds: the import, its `cp`,
// the item, its `cp -r`.
//   transfer_store_benchmark FILE TREE SCRATCH [ROUNDS]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/RemoteFileTreeLimits.hpp"
#include "VantelyFiles/RemoteTransferItem.hpp"
#include "VantelyFiles/RemoteTransferOperations.hpp"
#include "VantelyFiles/TransferStorage.hpp"
#include "tests/support/Await.hpp"

extern char** environ;

namespace {

using namespace vantely;
namespace fs = std::filesystem;
namespace asio = runtime::asio;

double secondsOf(const std::function<void()>& work) {
    const auto started = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    return elapsed.count();
}

/// Runs `cp ARGUMENTS...` and waits for it; a failed copy ends the tool,
/// since its time would mean nothing.
void runCopy(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "cp");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, "cp", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start cp\n");
        std::exit(1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) std::exit(1);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cp failed\n");
        std::exit(1);
    }
}

/// The item held until the next settle; an event loop's result needs a
/// default value, hence the optional.
asio::awaitable<std::optional<RemoteTransferItem>> loadedItem(fs::path tree, RemoteFileTreeLimits limits) {
    co_return co_await loadingTransferItem(std::move(tree), "tree", limits);
}

/// Runs every removal the store has queued, then writes all dirty pages
/// back, so the next measurement starts from a quiet disk.
void quiesce(const asio::any_io_executor& executor) {
    testing::awaitOn(executor, TransferStorage::settle(std::chrono::minutes(5)));
    ::sync();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: transfer_store_benchmark FILE TREE SCRATCH [ROUNDS]\n");
        return 2;
    }
    const fs::path file = fs::absolute(argv[1]);
    const fs::path tree = fs::absolute(argv[2]);
    const fs::path scratch = fs::absolute(argv[3]);
    const int rounds = argc > 4 ? std::stoi(argv[4]) : 5;
    // The tree has more entries than the default 10,000 (its folders count
    // too), so the item is built under the widest limits.
    const auto limits = RemoteFileTreeLimits::create(RemoteFileTreeLimits::largestMaximumBytes,
                                                     RemoteFileTreeLimits::largestMaximumItems, 64);
    const fs::path fileCopy = scratch / "file-copy";
    const fs::path treeCopy = scratch / "tree-copy";

    testing::PeerThread loop;
    // The store is made (and its root swept) before any round.
    TransferStorage::shared();
    quiesce(loop.executor());

    for (int round = 0; round < rounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        double importing = 0, copyingFile = 0, loading = 0, copyingTree = 0;

        auto measureImport = [&] {
            std::shared_ptr<OwnedFile> owned;
            importing = secondsOf([&] { owned = OwnedFile::importing(file, RemoteFileTreeLimits::largestMaximumBytes); });
            owned.reset();
            quiesce(loop.executor());
        };
        auto measureFileCopy = [&] {
            copyingFile = secondsOf([&] { runCopy({file.string(), fileCopy.string()}); });
            fs::remove(fileCopy);
            quiesce(loop.executor());
        };
        if (oursFirst) {
            measureImport();
            measureFileCopy();
        } else {
            measureFileCopy();
            measureImport();
        }

        auto measureItem = [&] {
            std::optional<RemoteTransferItem> item;
            loading = secondsOf([&] { item = testing::awaitOn(loop.executor(), loadedItem(tree, limits)); });
            if (!item || item->itemCount() < 2) {
                std::fprintf(stderr, "the item holds nothing\n");
                std::exit(1);
            }
            item.reset();
            quiesce(loop.executor());
        };
        auto measureTreeCopy = [&] {
            copyingTree = secondsOf([&] { runCopy({"-r", tree.string(), treeCopy.string()}); });
            fs::remove_all(treeCopy);
            quiesce(loop.executor());
        };
        if (oursFirst) {
            measureItem();
            measureTreeCopy();
        } else {
            measureTreeCopy();
            measureItem();
        }
        std::printf("%.4f %.4f %.4f %.4f\n", importing, copyingFile, loading, copyingTree);
        std::fflush(stdout);
    }
    return 0;
}
