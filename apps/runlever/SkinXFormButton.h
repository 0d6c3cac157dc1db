#pragma once
// A push button that can be blended with what lies beneath it: with alpha
// blending on, the button is drawn with the opacity alphaBlendValue / 255.
// It takes keyboard focus and is pressed by Space, Return and Enter.

#include <QPushButton>

class QGraphicsOpacityEffect;

class TSkinXFormButton : public QPushButton {
    Q_OBJECT
public:
    explicit TSkinXFormButton(const QString& caption, QWidget* parent = nullptr);

    bool alphaBlend() const { return alphaBlend_; }
    void setAlphaBlend(bool on);
    int alphaBlendValue() const { return alphaBlendValue_; }
    void setAlphaBlendValue(int value); // 0 (invisible) .. 255 (opaque)

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applyOpacity();

    bool alphaBlend_ = true;
    int alphaBlendValue_ = 255;
    QGraphicsOpacityEffect* opacity_; // owned by this button (Qt parent)
};
