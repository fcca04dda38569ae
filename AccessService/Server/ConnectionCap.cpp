/*
 * Counts the open connections of each address under one lock: admit raises the count and hands out
 * an Admission, whose destructor lowers it again through release.
 */
#include "AccessService/Server/ConnectionCap.hpp"

#include <utility>

namespace vantely::service {

ConnectionCap::Admission::Admission(std::shared_ptr<ConnectionCap> cap, std::string address)
    : cap_(std::move(cap)), address_(std::move(address)) {}

ConnectionCap::Admission::~Admission() { cap_->release(address_); }

std::unique_ptr<ConnectionCap::Admission> ConnectionCap::admit(const std::shared_ptr<ConnectionCap>& cap,
                                                               const std::string& address) {
    bool admitted = cap->open_.withLock([&](std::map<std::string, std::size_t>& open) {
        // An address seen for the first time starts at 0. With a share of 64, the 64th connection
        // is admitted and the 65th refused.
        auto& count = open[address];
        if (count >= cap->perAddress_) return false;
        ++count;
        return true;
    });
    if (!admitted) return nullptr;
    return std::make_unique<Admission>(cap, address);
}

void ConnectionCap::release(const std::string& address) {
    open_.withLock([&](std::map<std::string, std::size_t>& open) {
        auto found = open.find(address);
        // The entry goes when its count reaches zero, so addresses that have left take no room.
        if (found != open.end() && --found->second == 0) open.erase(found);
    });
}

}  // namespace vantely::service
