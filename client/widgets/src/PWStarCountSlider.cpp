#include "widgets/PWStarCountSlider.h"

PWStarCountSlider::PWStarCountSlider(QWidget* parent) : QSlider(parent) {}

PWStarCountSlider::~PWStarCountSlider() = default;

// The bar shows points; the user cannot move it.
void PWStarCountSlider::mousePressEvent(QMouseEvent*) {}
void PWStarCountSlider::mouseReleaseEvent(QMouseEvent*) {}
void PWStarCountSlider::mouseMoveEvent(QMouseEvent*) {}
void PWStarCountSlider::wheelEvent(QWheelEvent*) {}
