/*
 * Drives AvahiAsioPoll through AvahiPoll, the table of C functions that Avahi calls, to check its
 * timeouts and descriptor watches. A test registers callbacks through api(), lets run() dispatch
 * them on the test thread, and reads the results once run() has returned. Callbacks reach their
 * test's counters and records through the userdata pointer, so those objects must outlive the
 * registrations. Watch callbacks free their own watch, because one that went on waiting would keep
 * run() from returning.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <vector>

#include "Platform/Net/DNSSD/AvahiAsioPoll.hpp"

namespace vantely::net::dnssd {
namespace {

namespace asio = runtime::asio;

/// The adapter on a private single-threaded loop: the test thread is the
/// strand until run() returns, which it does once nothing waits any more.
class AvahiAsioPollTest : public ::testing::Test {
protected:
    const AvahiPoll& api() { return *poll.api(); }
    void run() {
        context.run();
        // A context that ran out of work stays stopped; without restart() the next run() would
        // return at once and handle nothing.
        context.restart();
    }

    // Declared before poll so that it is built first and destroyed last: the adapter's strand runs
    // on this context.
    asio::io_context context;
    AvahiAsioPoll poll{asio::make_strand(context.get_executor())};
};

/// Avahi's form of a time: absolute, on the wall clock.
timeval fromNow(long long microseconds) {
    timeval now{};
    gettimeofday(&now, nullptr);
    // Adding in whole microseconds carries between the two fields: 10 s 900000 us plus 200000 us
    // becomes 11 s 100000 us. A negative offset borrows the same way.
    long long total = now.tv_sec * 1000000LL + now.tv_usec + microseconds;
    return {static_cast<time_t>(total / 1000000), static_cast<suseconds_t>(total % 1000000)};
}

struct Fired {
    int count = 0;
    static void note(AvahiTimeout*, void* userdata) { ++static_cast<Fired*>(userdata)->count; }
};

TEST_F(AvahiAsioPollTest, TimeoutsFireOnceAtTheirTimeAndNeverWhenDisabledOrFreed) {
    struct Case {
        const char* label;
        long long delay;  // microseconds from now
        bool disable;
        bool free;
        int expected;
    };
    const std::vector<Case> cases{
        {"already due", -1000000, false, false, 1},
        {"due soon", 20000, false, false, 1},
        {"updated to none", 20000, true, false, 0},
        {"freed before due", 20000, false, true, 0},
    };
    // Sized once, before any timeout exists: each timeout holds a pointer to its element, which a
    // growing vector would move.
    std::vector<Fired> fired(cases.size());
    std::vector<AvahiTimeout*> timeouts;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto when = fromNow(cases[i].delay);
        AvahiTimeout* timeout = api().timeout_new(&api(), &when, Fired::note, &fired[i]);
        // A null time disarms the timeout but does not free it, so it still joins the list that is
        // freed at the end.
        if (cases[i].disable) api().timeout_update(timeout, nullptr);
        if (cases[i].free) api().timeout_free(timeout);
        else timeouts.push_back(timeout);
    }
    Fired none;
    // Created without a time, it is unarmed from the start and must not hold up run().
    AvahiTimeout* disabled = api().timeout_new(&api(), nullptr, Fired::note, &none);
    run();
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(fired[i].count, cases[i].expected) << cases[i].label;
    EXPECT_EQ(none.count, 0);
    // Firing does not free a timeout; the ones that fired are still owned here.
    for (auto* timeout : timeouts) api().timeout_free(timeout);
    api().timeout_free(disabled);
    // Lets handlers still queued after the frees run while the adapter and the context exist.
    run();
}

TEST_F(AvahiAsioPollTest, ATimeoutRenewedFromItsCallbackFiresAgain) {
    struct Renewing {
        const AvahiPoll* api;
        int count = 0;
        static void fire(AvahiTimeout* timeout, void* userdata) {
            auto& self = *static_cast<Renewing*>(userdata);
            // Calls one and two arm the timeout again; the third frees it from inside its own
            // callback, which leaves run() nothing to wait for.
            if (++self.count == 3) return self.api->timeout_free(timeout);
            auto now = fromNow(0);
            self.api->timeout_update(timeout, &now);
        }
    } renewing{&api()};
    auto now = fromNow(0);
    // The returned handle is not kept, since the callback receives it as an argument and frees it
    // there.
    api().timeout_new(&api(), &now, Renewing::fire, &renewing);
    run();
    EXPECT_EQ(renewing.count, 3);
}

/// Records what a watch reported, then drains the byte and frees the watch.
struct WatchReport {
    const AvahiPoll* api;
    int fd = -1;
    AvahiWatchEvent events{};
    // What watch_get_events() answers during the callback, to compare with the events passed as an
    // argument.
    AvahiWatchEvent eventsSeenInside{};
    int calls = 0;
    static void record(AvahiWatch* watch, int fd, AvahiWatchEvent events, void* userdata) {
        auto& self = *static_cast<WatchReport*>(userdata);
        ++self.calls;
        self.fd = fd;
        self.events = events;
        self.eventsSeenInside = self.api->watch_get_events(watch);
        // Only a read report takes the byte. A write report on the same socket must leave it for
        // the reading watch.
        if (events & AVAHI_WATCH_IN) {
            char byte;
            EXPECT_EQ(::read(fd, &byte, 1), 1);
        }
        self.api->watch_free(watch);
    }
};

TEST_F(AvahiAsioPollTest, AWatchOnAPipeReportsItsReadableEndAndLeavesTheDescriptorOpen) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    WatchReport report{&api()};
    api().watch_new(&api(), ends[0], AVAHI_WATCH_IN, WatchReport::record, &report);
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    run();
    EXPECT_EQ(report.calls, 1);
    EXPECT_EQ(report.fd, ends[0]);
    EXPECT_TRUE(report.events & AVAHI_WATCH_IN);
    EXPECT_EQ(report.eventsSeenInside, report.events);
    // F_GETFD gives -1 on a closed descriptor. The callback has freed the watch by now, so this
    // covers watch_free() too.
    EXPECT_NE(::fcntl(ends[0], F_GETFD), -1) << "the watch closed the descriptor it was given";
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST_F(AvahiAsioPollTest, TwoWatchesOnOneSocketEachReportTheirDirection) {
    // libdbus watches its socket once for reading and once for writing.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    WatchReport reading{&api()};
    WatchReport writing{&api()};
    ASSERT_NE(api().watch_new(&api(), ends[0], AVAHI_WATCH_IN, WatchReport::record, &reading), nullptr);
    // epoll accepts a descriptor number only once per instance, so this second registration is the
    // one that could fail.
    ASSERT_NE(api().watch_new(&api(), ends[0], AVAHI_WATCH_OUT, WatchReport::record, &writing), nullptr);
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    run();
    EXPECT_EQ(reading.calls, 1);
    // Compared for equality, not as a bit test: the socket is readable and writable at once, yet
    // each watch may report only its own direction.
    EXPECT_EQ(reading.events, AVAHI_WATCH_IN);
    EXPECT_EQ(writing.calls, 1);
    EXPECT_EQ(writing.events, AVAHI_WATCH_OUT);
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST_F(AvahiAsioPollTest, AWatchWaitsOnlyForTheEventsItWasUpdatedTo) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    WatchReport report{&api()};
    AvahiWatch* watch = api().watch_new(&api(), ends[0], AvahiWatchEvent(0), WatchReport::record, &report);
    run();  // readable, but not asked for: nothing waits, so run() returns
    EXPECT_EQ(report.calls, 0);
    // The byte was in the pipe before this update, so the watch has to notice readiness that
    // already exists, not just a new arrival.
    api().watch_update(watch, AVAHI_WATCH_IN);
    run();
    EXPECT_EQ(report.calls, 1);
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
}  // namespace vantely::net::dnssd
