/*
 * Prints a fixed text in place of a receipt's name and byte count, on either printing route.
 */
#include "VantelyFiles/RemoteFileTransferReceipt.hpp"

#include <ostream>

namespace vantely {

std::ostream& operator<<(std::ostream& out, const RemoteFileTransferReceipt&) {
    return out << "RemoteFileTransferReceipt(redacted)";
}
void PrintTo(const RemoteFileTransferReceipt& value, std::ostream* out) { *out << value; }

}  // namespace vantely
