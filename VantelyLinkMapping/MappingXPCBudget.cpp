/*
 * Keeps two independent counts behind one lock, leaving callers to pair each successful admission
 * with a single matching decrement.
 */
#include "VantelyLinkMapping/MappingXPCBudget.hpp"

namespace vantely {

bool MappingXPCBudget::admitConnection() {
    return state_.withLock([](Counts& counts) {
        // Checking and counting share one lock: at 3 connections, two racing callers cannot both
        // become the fourth.
        if (counts.connections >= maximumConnections) return false;
        ++counts.connections;
        return true;
    });
}

void MappingXPCBudget::connectionEnded() {
    state_.withLock([](Counts& counts) { --counts.connections; });
}

bool MappingXPCBudget::admitRequest() {
    return state_.withLock([](Counts& counts) {
        if (counts.requests >= maximumRequests) return false;
        ++counts.requests;
        return true;
    });
}

void MappingXPCBudget::requestAnswered() {
    state_.withLock([](Counts& counts) { --counts.requests; });
}

}  // namespace vantely
