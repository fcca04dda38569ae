#pragma once

// The standalone driver every fuzz target gets when it is not built for
// libFuzzer: it replays a corpus folder, then runs a bounded, seeded mutation
// loop over it, so plain g++ builds run the targets as tests and every run
// with the same seed sees the same inputs. The seed is 0, the one CI runs,
// unless VANTELY_FUZZ_SEED (decimal or 0x-prefixed hexadecimal) names
// another; longer runs explore further with other seeds and more iterations.
//
//   [VANTELY_FUZZ_SEED=N] <target> CORPUS_FOLDER [ITERATIONS]

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "Platform/Core/Bytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vantely::fuzz {

/// Stops the run at a broken invariant, naming it.
[[noreturn]] inline void broken(const char* invariant) {
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
}

inline void require(bool condition, const char* invariant) {
    if (!condition) broken(invariant);
}

/// xorshift64*: one seed makes every run of the bounded loop the same.
class Mutator {
public:
    Mutator(std::size_t largestInput, std::uint64_t seed) : largestInput_(largestInput), state_(initialState ^ seed) {
        if (state_ == 0) state_ = initialState;  // xorshift never leaves 0
    }

    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : next() % bound; }

    Bytes mutate(Bytes input, const std::vector<Bytes>& corpus) {
        for (std::size_t edits = 1 + below(4); edits > 0; --edits) {
            switch (below(6)) {
            case 0:
                if (!input.empty()) input[below(input.size())] ^= static_cast<std::uint8_t>(1u << below(8));
                break;
            case 1:
                if (!input.empty()) input[below(input.size())] = static_cast<std::uint8_t>(next());
                break;
            case 2:
                input.insert(input.begin() + static_cast<long>(below(input.size() + 1)), static_cast<std::uint8_t>(next()));
                break;
            case 3:
                if (!input.empty()) input.erase(input.begin() + static_cast<long>(below(input.size())));
                break;
            case 4:
                input.resize(below(input.size() + 1));
                break;
            default: {
                const auto& other = corpus[below(corpus.size())];
                auto from = below(other.size() + 1);
                input.insert(input.begin() + static_cast<long>(below(input.size() + 1)), other.begin() + static_cast<long>(from),
                             other.end());
            }
            }
        }
        if (input.size() > largestInput_) input.resize(largestInput_);
        return input;
    }

private:
    static constexpr std::uint64_t initialState = 0x9E3779B97F4A7C15ull;
    std::size_t largestInput_;
    std::uint64_t state_;
};

/// VANTELY_FUZZ_SEED, or 0 when it is not set; exits on text that is no number.
inline std::uint64_t seedFromEnvironment() {
    const char* text = std::getenv("VANTELY_FUZZ_SEED");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    errno = 0;
    std::uint64_t seed = std::strtoull(text, &end, 0);
    if (*end != '\0' || errno != 0 || *text == '-') {
        std::fprintf(stderr, "VANTELY_FUZZ_SEED is not an unsigned 64-bit number: %s\n", text);
        std::exit(2);
    }
    return seed;
}

/// The regular files of `folder` no larger than `largestInput`.
inline std::vector<Bytes> readCorpus(const std::filesystem::path& folder, std::size_t largestInput) {
    std::vector<Bytes> corpus;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.file_size() > largestInput) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return corpus;
}

/// Runs the target over the corpus and `ITERATIONS` (default 20000) mutants of
/// it, none longer than `largestInput`; `outcome` finishes the closing line,
/// e.g. "decoded without a crash".
inline int runStandalone(int argc, char** argv, std::size_t largestInput, const char* outcome) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER [ITERATIONS]\n", argv[0]);
        return 2;
    }
    auto corpus = readCorpus(argv[1], largestInput);
    if (corpus.empty()) {
        std::fprintf(stderr, "empty corpus: %s\n", argv[1]);
        return 2;
    }
    long iterations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20000;
    std::uint64_t seed = seedFromEnvironment();
    // Said first, so that a run that crashes can be repeated.
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());
    Mutator mutator(largestInput, seed);
    for (long i = 0; i < iterations; ++i) {
        auto input = mutator.mutate(corpus[mutator.below(corpus.size())], corpus);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%zu corpus inputs and %ld mutations %s\n", corpus.size(), iterations, outcome);
    return 0;
}

}  // namespace vantely::fuzz
