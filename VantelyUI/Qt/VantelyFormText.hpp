#pragma once

#include <QtWidgets/QLabel>

#include <string_view>

namespace vantely {

/// A text of the form components, shown exactly as passed: plain text, never
/// rich text nor a mnemonic. Its ideal size is the whole text on the lines its
/// own line breaks give; offered less width, it wraps at word boundaries and
/// grows in height rather than being cut.
class VantelyFormText final : public QLabel {
public:
    /// `text` is UTF-8 (malformed bytes show as replacement characters).
    explicit VantelyFormText(std::string_view text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
};

}  // namespace vantely
