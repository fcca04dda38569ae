/*
 * Checks how a route query reports that its IPv6 socket could not be opened. For each error a
 * forked child installs a system call filter that makes opening such sockets fail, then asks for a
 * route and compares the kind of answer. The filter must be in place before the query, and the
 * parent only counts the children that failed.
 */
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <variant>

#include "PortMappingNetwork/RouteQuery.hpp"
#include "tests/support/ForkedChildren.hpp"

namespace vantely {
namespace {

/// Makes socket(family, ...) fail with `error` in this process from now on,
/// as a kernel without that family (IPv6 disabled at boot) or out of
/// descriptors would. Only for a forked child: it cannot be undone.
bool refuseSocketsOf(int family, int error) {
    // Jump offsets count the instructions to skip. A call other than socket skips three, straight
    // to the final allow; a socket call of another family skips one, over the error return. Only a
    // match on both reaches SECCOMP_RET_ERRNO, which carries the error in its low bits.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(family), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process, so this has
    // to come first.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

SocketAddress ipv6Destination(const char* text) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(9);
    EXPECT_EQ(::inet_pton(AF_INET6, text, &address.sin6_addr), 1);
    SocketAddress destination;
    std::memcpy(&destination.storage, &address, sizeof address);
    destination.length = sizeof address;
    return destination;
}

// When noRoute is false the expected answer is Unknown, not a route.
struct SocketFailureCase {
    const char* label;
    int error;
    bool noRoute;
};

TEST(RouteQuery, AFamilyTheSystemLacksHasNoRouteWhileOtherSocketFailuresStayUnknown) {
    const SocketFailureCase cases[] = {
        {"family not supported", EAFNOSUPPORT, true},
        {"descriptors exhausted", EMFILE, false},
        {"memory exhausted", ENOBUFS, false},
    };
    for (const auto& c : cases) {
        auto destination = ipv6Destination("2001:db8::1");
        int failed = testing::runInChildrenAtOnce(1, [&](int) {
            // A filter that cannot be installed fails the case, so the query never runs with
            // working sockets.
            if (!refuseSocketsOf(AF_INET6, c.error)) return false;
            auto answer = askRoute(destination);
            return c.noRoute ? std::holds_alternative<RouteAnswer::NoRoute>(answer.value)
                             : std::holds_alternative<RouteAnswer::Unknown>(answer.value);
        });
        EXPECT_EQ(failed, 0) << c.label;
    }
}

}  // namespace
}  // namespace vantely
