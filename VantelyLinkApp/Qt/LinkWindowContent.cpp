#include "VantelyLinkApp/Qt/LinkWindowContent.hpp"

#include <QtWidgets/QWidget>

namespace vantely {

QWidget* makeLinkWindowContent(const LinkWindowOptions&, LinkApplicationModel&) {
    auto* content = new QWidget;
    content->setMinimumSize(850, 650);
    return content;
}

}  // namespace vantely
