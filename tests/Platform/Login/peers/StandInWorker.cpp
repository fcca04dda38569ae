// A stand-in for the after-login worker, started by the login item under
// test: it takes the worker lock, listens on the worker socket (serving
// nothing) and exits 0 on SIGTERM. Both paths come from its environment
// (LOGIN_TEST_LOCK, LOGIN_TEST_SOCKET), as the login item passes them; it
// writes what it inherited to LOGIN_TEST_REPORT first, when that is set.
// A second one finds the lock held and exits 75.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/// "descriptors: 0 1 2" and "session leader: yes|no", as this process began.
void reportInheritance(const char* path) {
    std::string descriptors;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(folder)) continue;
            descriptors += (descriptors.empty() ? "" : " ") + std::string(entry->d_name);
        }
        ::closedir(folder);
    }
    std::string report =
        "descriptors: " + descriptors + "\nsession leader: " + (::getsid(0) == ::getpid() ? "yes" : "no") + "\n";
    if (FILE* file = std::fopen(path, "w")) {
        std::fputs(report.c_str(), file);
        std::fclose(file);
    }
}

}  // namespace

int main() {
    const char* lockPath = std::getenv("LOGIN_TEST_LOCK");
    const char* socketPath = std::getenv("LOGIN_TEST_SOCKET");
    if (lockPath == nullptr || socketPath == nullptr || std::strlen(socketPath) >= sizeof(sockaddr_un::sun_path))
        return 2;
    if (const char* report = std::getenv("LOGIN_TEST_REPORT")) reportInheritance(report);

    sigset_t ending;
    ::sigemptyset(&ending);
    ::sigaddset(&ending, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &ending, nullptr);

    int lock = ::open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return 2;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) return 75;

    ::unlink(socketPath);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0)
        return 2;

    int signal = 0;
    ::sigwait(&ending, &signal);
    ::unlink(socketPath);
    return 0;
}
