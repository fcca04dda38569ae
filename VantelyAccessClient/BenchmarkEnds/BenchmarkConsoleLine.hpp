#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Completion.hpp"

namespace vantely {

/// The benchmark tool's line reader over one input descriptor: a thread of
/// its own blocks in read() so that no asynchronous work waits on the
/// console, with at most one read in flight. A line comes without its line
/// feed; a line longer than `maximumLineBytes` comes in pieces. The end of
/// input is final.
class ConsoleLine {
public:
    static constexpr std::size_t maximumLineBytes = 65536;

    /// Reads `input`, which the caller keeps open for this value's lifetime.
    explicit ConsoleLine(int input);
    /// Waits for a read in flight to end (the input's end ends it).
    ~ConsoleLine();
    ConsoleLine(const ConsoleLine&) = delete;
    ConsoleLine& operator=(const ConsoleLine&) = delete;

    /// The one reader of the process's standard input, made on first use and
    /// kept until the process ends.
    static ConsoleLine& shared();

    /// Never waits: a line when one is ready, the empty string once the input
    /// has ended, otherwise nothing, after making sure a read is in flight.
    std::optional<std::string> poll();
    /// The next line, or nothing once the input has ended. One caller at a time.
    runtime::asio::awaitable<std::optional<std::string>> next();

private:
    struct State {
        std::optional<std::string> pending;
        bool eof = false;
        bool reading = false;
        std::optional<runtime::Completion<std::optional<std::string>>> waiter;
        /// A read asked of the reader thread and not yet begun.
        bool requested = false;
        bool stopping = false;
    };

    /// Under the lock: asks for one read unless one is in flight, a line is
    /// pending or the input has ended.
    void startReading(State& state);
    void deliver(std::optional<std::string> line);
    void readLoop();
    /// One line from the input, or nothing at its end; reader thread only.
    std::optional<std::string> readLine();

    const int input_;
    std::mutex mutex_;
    std::condition_variable requests_;
    State state_;
    /// Bytes read past the last line; reader thread only.
    std::string buffered_;
    bool inputEnded_ = false;
    std::thread reader_;
};

}  // namespace vantely
