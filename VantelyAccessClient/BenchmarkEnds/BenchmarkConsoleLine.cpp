/*
 * Hands console lines from a blocking reader thread to callers that must not block. A caller finds
 * a line already pending or asks for a read; the thread reads one line per request and delivers it
 * to the waiting coroutine, or keeps it as pending. The shared state is guarded by one mutex,
 * while the byte buffer belongs to the thread alone.
 */
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkConsoleLine.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vantely {

// The thread is the last member declared, so the mutex, the condition and the state exist before
// its loop uses them.
ConsoleLine::ConsoleLine(int input) : input_(input), reader_([this] { readLoop(); }) {}

ConsoleLine::~ConsoleLine() {
    {
        // Set under the lock, so the reader cannot check its condition, miss the change and then
        // sleep through the notification.
        std::lock_guard lock(mutex_);
        state_.stopping = true;
    }
    requests_.notify_one();
    reader_.join();
}

ConsoleLine& ConsoleLine::shared() {
    // Never destroyed: its thread may sit in read() when the process exits.
    static ConsoleLine* const instance = new ConsoleLine(STDIN_FILENO);
    return *instance;
}

std::optional<std::string> ConsoleLine::poll() {
    std::lock_guard lock(mutex_);
    if (state_.reading) return std::nullopt;
    if (state_.eof) return std::string();
    if (state_.pending) return std::exchange(state_.pending, std::nullopt);
    startReading(state_);
    return std::nullopt;
}

runtime::asio::awaitable<std::optional<std::string>> ConsoleLine::next() {
    runtime::Completion<std::optional<std::string>> arrival;
    {
        std::lock_guard lock(mutex_);
        if (state_.eof && !state_.pending) co_return std::nullopt;
        if (state_.pending) co_return std::exchange(state_.pending, std::nullopt);
        // If an earlier poll() already has a read in flight, this asks for nothing more and the
        // waiter below receives that read's line.
        startReading(state_);
        // Stored under the same lock as the request; otherwise the line could arrive first and be
        // kept as pending while this caller waits.
        state_.waiter = arrival;
    }
    auto waiting = arrival.wait();
    co_return co_await std::move(waiting);
}

void ConsoleLine::startReading(State& state) {
    if (state.reading || state.eof || state.pending) return;
    state.reading = true;
    state.requested = true;
    requests_.notify_one();
}

void ConsoleLine::deliver(std::optional<std::string> line) {
    std::optional<runtime::Completion<std::optional<std::string>>> waiter;
    {
        std::lock_guard lock(mutex_);
        state_.reading = false;
        if (!line) state_.eof = true;
        waiter = std::exchange(state_.waiter, std::nullopt);
        if (!waiter) state_.pending = line;
    }
    // Resumed outside the lock, so a continuation that asks for the next line does not meet a held
    // mutex.
    if (waiter) waiter->resume(std::move(line));
}

void ConsoleLine::readLoop() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            requests_.wait(lock, [this] { return state_.requested || state_.stopping; });
            if (state_.stopping) return;
            state_.requested = false;
        }
        deliver(readLine());
    }
}

std::optional<std::string> ConsoleLine::readLine() {
    for (;;) {
        auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        if (buffered_.size() >= maximumLineBytes) {
            std::string piece = buffered_.substr(0, maximumLineBytes);
            buffered_.erase(0, maximumLineBytes);
            return piece;
        }
        // Unterminated text at the end still counts as a line: the input "a\nb" gives "a", then
        // "b", then nothing.
        if (inputEnded_) {
            if (buffered_.empty()) return std::nullopt;
            return std::exchange(buffered_, std::string());
        }
        char chunk[4096];
        auto count = ::read(input_, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        // A read error other than an interruption ends the input just as a real end does.
        if (count <= 0) {
            inputEnded_ = true;
            continue;
        }
        buffered_.append(chunk, static_cast<std::size_t>(count));
    }
}

}  // namespace vantely
