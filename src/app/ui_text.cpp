/*
 * Formats through number_text, then converts the UTF-8 result to a QString.
 */
#include "app/ui_text.h"

#include "app/one_click/number_text.h"

namespace app {

QString UiText::number(double value) const {
    return QString::fromStdString(number_text(value));
}

} // namespace app
