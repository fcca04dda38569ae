#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "Platform/Runtime/LockedState.hpp"

// How many connections each remote address holds open at once, so that one
// address cannot take all of the service's sockets.

namespace vantely::service {

class ConnectionCap {
public:
    /// One admitted connection; destroying it gives its place back.
    class Admission {
    public:
        Admission(std::shared_ptr<ConnectionCap> cap, std::string address);
        ~Admission();
        Admission(const Admission&) = delete;
        Admission& operator=(const Admission&) = delete;

    private:
        std::shared_ptr<ConnectionCap> cap_;
        std::string address_;
    };

    explicit ConnectionCap(std::size_t perAddress) : perAddress_(perAddress) {}

    /// A place for one more connection of `address`, or nothing when it holds
    /// its share already.
    static std::unique_ptr<Admission> admit(const std::shared_ptr<ConnectionCap>& cap, const std::string& address);

private:
    void release(const std::string& address);

    std::size_t perAddress_;
    runtime::LockedState<std::map<std::string, std::size_t>> open_;
};

}  // namespace vantely::service
