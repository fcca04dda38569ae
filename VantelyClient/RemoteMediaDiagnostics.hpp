#pragma once

#include <cstdint>
#include <optional>

namespace vantely {

/// The raw counters of a session's picture stream, filled by a client for
/// diagnosis.
class RemoteMediaDiagnostics {
public:
    /// The parameters come in an order of their own, the control-channel
    /// counters last; the accessors keep the reading order.
    RemoteMediaDiagnostics(std::uint64_t samples, std::uint64_t outputProgressSamples,
                           std::uint64_t transportProgressSamples, std::uint64_t counterResets,
                           std::optional<double> secondsSinceOutputProgress,
                           std::optional<double> secondsSinceVideoArrival, std::uint32_t queuedFrameCount,
                           std::uint32_t outputRTPTimestamp, bool layerBindingMatches, bool imageQueueProtected,
                           std::int64_t bindingRepairAttempts, std::uint64_t controlProgressSamples,
                           std::optional<double> secondsSinceControlArrival)
        : samples_(samples),
          outputProgressSamples_(outputProgressSamples),
          transportProgressSamples_(transportProgressSamples),
          controlProgressSamples_(controlProgressSamples),
          counterResets_(counterResets),
          secondsSinceOutputProgress_(secondsSinceOutputProgress),
          secondsSinceVideoArrival_(secondsSinceVideoArrival),
          secondsSinceControlArrival_(secondsSinceControlArrival),
          queuedFrameCount_(queuedFrameCount),
          outputRTPTimestamp_(outputRTPTimestamp),
          layerBindingMatches_(layerBindingMatches),
          imageQueueProtected_(imageQueueProtected),
          bindingRepairAttempts_(bindingRepairAttempts) {}

    /// Samples taken of the stream's state.
    std::uint64_t samples() const { return samples_; }
    /// Samples in which the picture output advanced.
    std::uint64_t outputProgressSamples() const { return outputProgressSamples_; }
    /// Samples in which the transport delivered data.
    std::uint64_t transportProgressSamples() const { return transportProgressSamples_; }
    /// Samples in which the control channel delivered data.
    std::uint64_t controlProgressSamples() const { return controlProgressSamples_; }
    /// Times the counters were reset.
    std::uint64_t counterResets() const { return counterResets_; }
    /// Absent when the picture output never advanced.
    std::optional<double> secondsSinceOutputProgress() const { return secondsSinceOutputProgress_; }
    /// Absent when no video data arrived.
    std::optional<double> secondsSinceVideoArrival() const { return secondsSinceVideoArrival_; }
    /// Absent when no control data arrived.
    std::optional<double> secondsSinceControlArrival() const { return secondsSinceControlArrival_; }
    std::uint32_t queuedFrameCount() const { return queuedFrameCount_; }
    /// The RTP timestamp of the output.
    std::uint32_t outputRTPTimestamp() const { return outputRTPTimestamp_; }
    bool layerBindingMatches() const { return layerBindingMatches_; }
    bool imageQueueProtected() const { return imageQueueProtected_; }
    /// Attempts made to repair the layer binding.
    std::int64_t bindingRepairAttempts() const { return bindingRepairAttempts_; }

private:
    std::uint64_t samples_;
    std::uint64_t outputProgressSamples_;
    std::uint64_t transportProgressSamples_;
    std::uint64_t controlProgressSamples_;
    std::uint64_t counterResets_;
    std::optional<double> secondsSinceOutputProgress_;
    std::optional<double> secondsSinceVideoArrival_;
    std::optional<double> secondsSinceControlArrival_;
    std::uint32_t queuedFrameCount_;
    std::uint32_t outputRTPTimestamp_;
    bool layerBindingMatches_;
    bool imageQueueProtected_;
    std::int64_t bindingRepairAttempts_;
};

}  // namespace vantely
