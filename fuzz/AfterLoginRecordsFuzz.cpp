// Fuzz target: the after-login worker's records as they come from the intent
// file and the worker's control replies. Whatever the input, decoding an
// intent or a snapshot either fails with the decoder's error or gives a value
// that encodes and decodes back to itself; an intent's validity check fails
// with WorkerIntentError::corruptState exactly when the intent is not valid.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <type_traits>

#include "FuzzDriver.hpp"
#include "Platform/Coding/Codec.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginIntent.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"
#include "VantelyAccessClient/Gateway/WorkerIntentError.hpp"

namespace vantely {
namespace {

using fuzz::require;

/// The largest intent file the store reads.
constexpr std::size_t largestRecord = 2048;

template <class Record>
void decodeAndRoundTrip(ByteView input) {
    try {
        auto record = coding::decodeJSON<Record>(textOf(input), largestRecord);
        require(coding::decode<Record>(coding::encode(record)) == record, "a decoded record round-trips");
        if constexpr (std::is_same_v<Record, AfterLoginIntent>) {
            bool refused = false;
            try {
                record.requireValid();
            } catch (const WorkerIntentFailure& failure) {
                require(failure.code() == WorkerIntentError::corruptState, "an invalid intent is corruptState");
                refused = true;
            }
            require(refused != record.isValid(), "only an invalid intent is refused");
        }
    } catch (const coding::DecodingError&) {
    }
}

void fuzzOne(ByteView input) {
    decodeAndRoundTrip<AfterLoginIntent>(input);
    decodeAndRoundTrip<AfterLoginWorkerSnapshot>(input);
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, 4096, "decoded without a crash");
}

#endif
