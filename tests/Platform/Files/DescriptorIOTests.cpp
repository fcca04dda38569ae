/*
 * Tests writeAll and readUpTo on pipes and files: going on after interrupted or short calls,
 * stopping at a limit or at the end, and throwing the errno of a failed call. The blocking tests
 * do not rely on sleeps for timing. They poll /proc until the other thread is seen waiting in the
 * expected system call on the expected descriptor, and then send a signal or more data. The signal
 * handler and the test share one global counter, which the test resets before sending.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "Platform/Files/DescriptorIO.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::files {
namespace {

/// Both ends of a pipe, closed when the value goes away.
struct IOTestPipe {
    // -1 means closed, and both the destructor and closeWrite check for it.
    int read = -1, write = -1;

    IOTestPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
        read = ends[0];
        write = ends[1];
    }
    ~IOTestPipe() {
        closeWrite();
        if (read >= 0) ::close(read);
    }
    // A copy would close the same descriptors a second time, perhaps after their numbers had been
    // given to other files.
    IOTestPipe(const IOTestPipe&) = delete;
    IOTestPipe& operator=(const IOTestPipe&) = delete;

    void closeWrite() {
        // The field becomes -1 before the close, so a second call, or the destructor after an
        // explicit close, does nothing.
        if (write >= 0) ::close(std::exchange(write, -1));
    }
};

/// Whether thread `tid` of this process sleeps in system call `call` on `fd`,
/// as /proc shows it ("running" while it is not in a call).
bool ioTestSleepsIn(pid_t tid, long call, int fd) {
    // The line starts with the call number in decimal, followed by the arguments in hex, such as
    // "1 0x6 ..." for call 1 on descriptor 6.
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::string firstArgument;
    // "running" does not parse as a number, and a thread id of 0, as before the writer has stored
    // its own, names no such file. Both give false, so callers can simply poll again.
    if (!(file >> number >> firstArgument)) return false;
    return number == call && std::stol(firstArgument, nullptr, 16) == fd;
}

Bytes ioTestPattern(std::size_t size) {
    Bytes data(size);
    // The i / 251 term breaks the 256-byte period the product alone would have: index 0 gives 0,
    // but index 256 gives 0 + 1 = 1. A lost or repeated block therefore shows.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
    return data;
}

// Global because the handler is a lambda without captures, and atomic because it runs in the
// signalled thread while the test thread reads the count.
std::atomic<int> ioTestInterruptions{0};

/// A handler for `signal` without SA_RESTART, so a blocked call it meets
/// returns early (EINTR, or a short count); the previous one comes back after.
class IOTestInterruptingSignal {
public:
    explicit IOTestInterruptingSignal(int signal) : signal_(signal) {
        struct sigaction action {};
        action.sa_handler = [](int) { ioTestInterruptions.fetch_add(1); };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(signal_, &action, &previous_);
    }
    ~IOTestInterruptingSignal() { ::sigaction(signal_, &previous_, nullptr); }
    IOTestInterruptingSignal(const IOTestInterruptingSignal&) = delete;
    IOTestInterruptingSignal& operator=(const IOTestInterruptingSignal&) = delete;

private:
    int signal_;
    struct sigaction previous_ {};
};

TEST(DescriptorIOTest, AWriteInterruptedBySignalsOnAFullPipeGoesOnToTheEnd) {
    IOTestInterruptingSignal interrupting(SIGUSR2);
    IOTestPipe pipe;
    // 1 MiB is far more than a pipe holds by default on Linux, so the writer must block until the
    // test starts reading.
    const auto data = ioTestPattern(1 << 20);
    std::atomic<pid_t> writerTid{0};
    // An exception that left the thread's function would end the process, so it is kept here and
    // checked after the join.
    std::exception_ptr failure;
    std::thread writer([&] {
        writerTid = ::gettid();
        try {
            writeAll(pipe.write, data);
        } catch (...) {
            failure = std::current_exception();
        }
        // Closing the writing end, even after a failure, is what lets readUpTo see the end of the
        // data.
        pipe.closeWrite();
    });
    // The first signal cuts a write short after what fitted; the next ones
    // meet a retried write that has written nothing yet (EINTR).
    ioTestInterruptions = 0;
    // Each signal waits for the writer to block and for the previous handler to have run. Signals
    // of this kind do not queue, so two sent in a row could arrive as one.
    for (int sent = 1; sent <= 3; ++sent) {
        const bool blocked = testing::eventually([&] { return ioTestSleepsIn(writerTid, SYS_write, pipe.write); });
        EXPECT_TRUE(blocked) << "the writer never blocked on the full pipe";
        if (!blocked) break;
        ::pthread_kill(writer.native_handle(), SIGUSR2);
        EXPECT_TRUE(testing::eventually([&] { return ioTestInterruptions == sent; }));
    }
    // The read must come before the join, since the writer cannot finish while the pipe is full.
    // The limit is one more than expected so that a surplus byte would be noticed.
    const auto received = readUpTo(pipe.read, data.size() + 1);
    writer.join();
    EXPECT_FALSE(failure);
    EXPECT_EQ(ioTestInterruptions, 3);
    // Compared inside EXPECT_TRUE so that a failure prints a size and not a megabyte of bytes.
    EXPECT_TRUE(received == data) << "received " << received.size() << " bytes";
}

TEST(DescriptorIOTest, AReadGoesOnAfterAShortCountUntilTheEnd) {
    IOTestPipe pipe;
    writeAll(pipe.write, viewOf("first "));
    const pid_t readerTid = ::gettid();
    // The second part comes only once the reader waits for more than the first.
    std::thread writer([&] {
        // "first " is already in the pipe, so a reader asleep on it has taken those bytes and is
        // asking for more.
        EXPECT_TRUE(testing::eventually([&] { return ioTestSleepsIn(readerTid, SYS_read, pipe.read); }));
        writeAll(pipe.write, viewOf("second"));
        pipe.closeWrite();
    });
    // The 12 bytes stay below the limit of 100, so it is the closed writing end that finishes the
    // read.
    const auto received = readUpTo(pipe.read, 100);
    writer.join();
    EXPECT_EQ(textOf(received), "first second");
}

TEST(DescriptorIOTest, AReadStopsAtItsLimitOrAtTheEndOfTheFile) {
    struct Case {
        const char* label;
        std::string contents;
        std::size_t limit;
        std::string first;
        std::string rest;
    };
    const Case cases[] = {
        {"a limit shorter than the file", "0123456789", 4, "0123", "456789"},
        {"a limit as long as the file", "0123456789", 10, "0123456789", ""},
        {"a limit longer than the file", "0123456789", 64, "0123456789", ""},
        {"an empty file", "", 16, "", ""},
        {"a limit of nothing", "0123", 0, "", "0123"},
    };
    testing::TemporaryDirectory temporary;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        temporary.write("file", c.contents);
        const int file = ::open(temporary.file("file").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        EXPECT_EQ(textOf(readUpTo(file, c.limit)), c.first);
        // The second read continues on the same descriptor and shows how far the first one moved:
        // with a limit of 4 it must find "456789", with nothing skipped.
        EXPECT_EQ(textOf(readUpTo(file, 1024)), c.rest);
        ::close(file);
    }
}

TEST(DescriptorIOTest, AFailedCallThrowsItsErrno) {
    // A write to a pipe nobody reads fails with EPIPE once SIGPIPE is ignored.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    struct Case {
        const char* label;
        std::function<void(IOTestPipe&)> call;
        int error;
    };
    const Case cases[] = {
        {"a write to the reading end", [](IOTestPipe& p) { writeAll(p.read, viewOf("x")); }, EBADF},
        {"a read from the writing end", [](IOTestPipe& p) { readUpTo(p.write, 1); }, EBADF},
        {"a write nobody will read",
         [](IOTestPipe& p) {
             ::close(std::exchange(p.read, -1));
             // The field is already -1 here, so the pipe's destructor will not close that number
             // again.
             writeAll(p.write, viewOf("x"));
         },
         EPIPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        IOTestPipe pipe;
        std::error_code error;
        try {
            c.call(pipe);
        } catch (const std::system_error& failure) {
            error = failure.code();
        }
        // Error codes are equal only when value and category both match, so the exception must use
        // the generic category. A call that throws nothing leaves 0 and fails here.
        EXPECT_EQ(error, std::error_code(c.error, std::generic_category()));
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace vantely::files
