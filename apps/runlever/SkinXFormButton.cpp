#include "apps/runlever/SkinXFormButton.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>

#include <algorithm>

TSkinXFormButton::TSkinXFormButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent), opacity_(new QGraphicsOpacityEffect(this)) {
    setGraphicsEffect(opacity_); // the button takes ownership of the effect
    setFocusPolicy(Qt::StrongFocus);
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

void TSkinXFormButton::keyPressEvent(QKeyEvent* event) {
    // Outside a dialog a push button takes only Space; Return and Enter press
    // the focused button too, as they do in the platform's dialogs.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
        if (!event->isAutoRepeat()) click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}
