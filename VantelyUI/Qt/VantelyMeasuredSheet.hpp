#pragma once

#include <optional>

namespace vantely {

/// Marks `view` as a sheet of the given height whose height changes may
/// animate, and returns it as it was: the view keeps its own content, size
/// and animation whatever `height`, `animatesHeightChanges` and the
/// reduce-motion setting hold. Sheets size themselves from their content.
template <class View>
View& vantelyMeasuredSheet(View& view, [[maybe_unused]] std::optional<double> height,
                           [[maybe_unused]] bool animatesHeightChanges) {
    return view;
}

}  // namespace vantely
