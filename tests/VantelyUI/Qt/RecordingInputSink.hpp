#pragma once

// An input sink that answers every event with one scripted admission and
// notes what it was offered.

#include <optional>
#include <vector>

#include "VantelyClient/RemoteInputAdmission.hpp"
#include "VantelyClient/RemoteInputContext.hpp"
#include "VantelyClient/RemoteInputEvent.hpp"
#include "VantelyClient/RemoteInputSink.hpp"

namespace vantely::testing {

class RecordingInputSink final : public RemoteInputSink {
public:
    explicit RecordingInputSink(RemoteInputAdmission answer = RemoteInputAdmission::accepted) : answer_(answer) {}

    RemoteInputAdmission send(const RemoteInputEvent& event, const RemoteInputContext& context) override {
        events.push_back(event);
        contexts.push_back(context);
        return answer_;
    }

    RemoteInputAdmission setFocused(bool, const RemoteInputContext&) override { return answer_; }

    std::optional<RemoteInputSequence> inputSequence() override { return std::nullopt; }

    /// What `send` was offered, in order.
    std::vector<RemoteInputEvent> events;
    std::vector<RemoteInputContext> contexts;

private:
    RemoteInputAdmission answer_;
};

}  // namespace vantely::testing
