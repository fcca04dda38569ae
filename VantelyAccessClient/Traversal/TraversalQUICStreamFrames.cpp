/*
 * Checks and strips the stream's single opener byte, then leaves framing to the splitter.
 */
#include "VantelyAccessClient/Traversal/TraversalQUICStreamFrames.hpp"

namespace vantely {

void TraversalQUICStreamFrames::append(ByteView chunk, const std::function<void(ByteView packet)>& deliver) {
    // An empty chunk leaves the opener still expected.
    if (!opened_ && !chunk.empty()) {
        require(chunk.front() == opener, PairingError::invalidProof);
        opened_ = true;
        chunk = chunk.subspan(1);
    }
    frames_.append(chunk, deliver);
}

}  // namespace vantely
