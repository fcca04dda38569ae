#include <string>
#include <string_view>

#include "Platform/Core/URL.hpp"
#include "Platform/Text/Unicode.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"

namespace vantely {

namespace {

/// Whether `text` is a URL. The fragment, which carries a link's long
/// payload and may exceed what a URL value holds, is checked for fragment
/// characters on its own.
bool networkBenchmarkIsURL(std::string_view text) {
    const auto hash = text.find('#');
    if (!URL::parse(text.substr(0, hash))) return false;
    if (hash == std::string_view::npos) return true;
    for (char c : text.substr(hash + 1)) {
        const auto u = static_cast<unsigned char>(c);
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                             std::string_view("-._~!$&'()*+,;=:@/?%").find(c) != std::string_view::npos;
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

void NetworkBenchmarkModel::pasteLink() {
    if (!isPreview_) {
        const auto text = environment_.platform.readPasteboard();
        if (text && text->size() <= maximumPastedBytes) {
            const auto trimmed = text::trimmingWhiteSpace(*text);
            if (networkBenchmarkIsURL(trimmed)) {
                load(trimmed);
                return;
            }
        }
    }
    error_.set(NetworkBenchmarkError::invalidLink);
}

void NetworkBenchmarkModel::load(std::string_view url) {
    if (isPreview_) return;
    cancelRun();
    link_.reset();
    hasLink_.set(false);
    error_.set(std::nullopt);
    linkRevision_.set(linkRevision_.get() + 1);
    try {
        link_.emplace(NetworkBenchmarkLink::parse(url, environment_.wallSeconds()));
        hasLink_.set(true);
    } catch (...) {
        // The failure never quotes the link, and neither does the model.
        error_.set(caughtFailure(NetworkBenchmarkError::invalidLink));
    }
}

}  // namespace vantely
