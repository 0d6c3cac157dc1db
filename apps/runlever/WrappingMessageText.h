#pragma once
// The text of a message box, shown in place of the box's own label: wrapped
// at word boundaries where it can be and anywhere where it cannot (a long
// folder name has no blanks to wrap at), and selectable with the mouse and
// the keyboard, so that a path in it can be copied whole.

#include <QTextEdit>

class QMessageBox;

class TWrappingMessageText : public QTextEdit {
    Q_OBJECT
public:
    TWrappingMessageText(const QString& text, QWidget* parent);

    // Puts the box's text in a TWrappingMessageText where the box's label was.
    static void replaceLabelOf(QMessageBox& box);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    int lineWidth_; // the text's own width, up to the width of a comfortable line
};
