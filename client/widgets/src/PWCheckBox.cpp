#include "widgets/PWCheckBox.h"

#include <QMouseEvent>

PWCheckBox::PWCheckBox(QWidget* parent) : QCheckBox(parent) {}

PWCheckBox::~PWCheckBox() = default;

// The base handling toggles only on a release over the box; rows of the help form toggle on any
// release that reaches them.
void PWCheckBox::mouseReleaseEvent(QMouseEvent*) {
    setChecked(!isChecked());
    emit clicked(isChecked());
}
