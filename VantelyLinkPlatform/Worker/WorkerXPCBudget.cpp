/*
 * Keeps two independent counters behind one lock, with test and increment in the same locked step
 * so that two threads cannot both take the last place.
 */
#include "VantelyLinkPlatform/Worker/WorkerXPCBudget.hpp"

namespace vantely {

bool WorkerXPCBudget::beginConnection() {
    return counts_.withLock([](Counts& counts) {
        if (counts.connections >= connectionLimit) return false;
        ++counts.connections;
        return true;
    });
}

void WorkerXPCBudget::endConnection() {
    // Nothing stops the count at zero, so call this once for each beginConnection that returned
    // true; an extra call would admit a connection past the limit.
    counts_.withLock([](Counts& counts) { --counts.connections; });
}

bool WorkerXPCBudget::beginRequest() {
    return counts_.withLock([](Counts& counts) {
        if (counts.requests >= requestLimit) return false;
        ++counts.requests;
        return true;
    });
}

void WorkerXPCBudget::endRequest() {
    counts_.withLock([](Counts& counts) { --counts.requests; });
}

WorkerXPCBudget::Counts WorkerXPCBudget::counts() const {
    return counts_.withLock([](const Counts& counts) { return counts; });
}

}  // namespace vantely
