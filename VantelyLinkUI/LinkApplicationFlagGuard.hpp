#pragma once

#include "Platform/Runtime/Observation.hpp"

namespace vantely {

/// Raises an operation's guarding flag and lowers it on every way out,
/// cancellation included, so the views never stay disabled.
class LinkApplicationFlagGuard {
public:
    explicit LinkApplicationFlagGuard(runtime::Observed<bool>& flag) : flag_(flag) { flag_.set(true); }
    ~LinkApplicationFlagGuard() { flag_.set(false); }
    LinkApplicationFlagGuard(const LinkApplicationFlagGuard&) = delete;
    LinkApplicationFlagGuard& operator=(const LinkApplicationFlagGuard&) = delete;

private:
    runtime::Observed<bool>& flag_;
};

}  // namespace vantely
