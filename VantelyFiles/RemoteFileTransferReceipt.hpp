#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace vantely {

/// One delivered file. Prints only "RemoteFileTransferReceipt(redacted)".
struct RemoteFileTransferReceipt {
    std::string name;
    std::int64_t byteCount = 0;
};

std::ostream& operator<<(std::ostream& out, const RemoteFileTransferReceipt&);
void PrintTo(const RemoteFileTransferReceipt& value, std::ostream* out);

}  // namespace vantely
