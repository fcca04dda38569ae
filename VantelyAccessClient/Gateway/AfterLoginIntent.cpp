/*
 * Turns an invalid intent into a thrown corruptState, so AfterLoginWorker::apply stops before
 * changing anything.
 */
#include "VantelyAccessClient/Gateway/AfterLoginIntent.hpp"

#include "VantelyAccessClient/Gateway/WorkerIntentError.hpp"

namespace vantely {

void AfterLoginIntent::requireValid() const {
    if (!isValid()) throw WorkerIntentFailure(WorkerIntentError::corruptState);
}

}  // namespace vantely
