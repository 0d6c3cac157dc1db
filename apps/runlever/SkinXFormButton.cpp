#include "apps/runlever/SkinXFormButton.h"

#include <QGraphicsOpacityEffect>

#include <algorithm>

TSkinXFormButton::TSkinXFormButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent), opacity_(new QGraphicsOpacityEffect(this)) {
    setGraphicsEffect(opacity_); // the button takes ownership of the effect
    setFocusPolicy(Qt::NoFocus);
    applyOpacity();
}

void TSkinXFormButton::setAlphaBlend(bool on) {
    alphaBlend_ = on;
    applyOpacity();
}

void TSkinXFormButton::setAlphaBlendValue(int value) {
    alphaBlendValue_ = std::clamp(value, 0, 255);
    applyOpacity();
}

void TSkinXFormButton::applyOpacity() {
    opacity_->setOpacity(alphaBlend_ ? alphaBlendValue_ / 255.0 : 1.0);
}
