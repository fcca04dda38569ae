#include "VantelyAccessClient/BenchmarkEnds/BenchmarkConsole.hpp"

#include <string>
#include <system_error>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Files/DescriptorIO.hpp"

namespace vantely {

void BenchmarkConsole::writeLine(std::string_view text) const {
    std::string line(text);
    line.push_back('\n');
    try {
        files::writeAll(output, viewOf(line));
    } catch (const std::system_error&) {
        // Nobody reads the output any more; the command goes on.
    }
}

}  // namespace vantely
