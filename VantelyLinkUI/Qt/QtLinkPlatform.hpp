#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <filesystem>
#include <functional>

#include "VantelyLinkUI/LinkPlatform.hpp"

namespace vantely {

/// What opening a link reaches on the desktop: finding and starting the
/// desktop's sharing settings, opening a URL in the user's applications, and
/// the screen-sharing guide installed with the program. Tests substitute it.
struct QtLinkDesktop {
    /// The absolute path of `program` on the search path; empty when absent.
    std::function<QString(const QString& program)> findProgram;
    /// Starts `program` detached; whether it started.
    std::function<bool(const QString& program, const QStringList& arguments)> launch;
    /// Hands `url` to the desktop.
    std::function<bool(const QUrl& url)> openURL;
    /// The guide to setting up screen sharing by hand.
    std::filesystem::path guide;

    /// The real desktop: the search path, detached processes, the desktop's
    /// URL handlers and the guide at <program dir>/../share/doc/vantely-link/.
    /// Needs the application object.
    static QtLinkDesktop system();
};

/// The application's desktop services over Qt, for the main thread:
/// - the clipboard is the desktop's clipboard (not the selection); a write
///   counts when reading it back gives the text;
/// - the save panel is Qt's own file dialog, without a parent, filtered to
///   the kind's files, proposing the name, with folder creation; it answers
///   when the dialog finishes and closes when the awaiting task is cancelled;
/// - the sharing settings pane opens the desktop's sharing settings when it
///   has them, else the guide; the local-network pane has no counterpart
///   here and opens nothing; any other valid absolute URL goes to the desktop;
/// - the host name is the machine's display name (the pretty name of its
///   machine-info file, else the kernel's host name), empty when it has
///   none; the uptime is the continuous clock's.
LinkPlatform makeQtLinkPlatform(QtLinkDesktop desktop = QtLinkDesktop::system());

}  // namespace vantely
