#include "apps/runlever/WrappingMessageText.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QtMath>

#include <algorithm>
#include <memory>

namespace {
// A line no wider than this reads comfortably; the platform's boxes wrap there too.
constexpr int comfortableLineWidth = 500;
} // namespace

TWrappingMessageText::TWrappingMessageText(const QString& text, QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("messageText"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab reaches the text too, so that it can be selected and copied from
    // the keyboard; the box still opens with its button focused, and Return
    // and Escape reach the box from the text, which does not take them.
    setFocusPolicy(Qt::StrongFocus);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(0);
    // Drawn like a label: the box's own background and text colour.
    viewport()->setAutoFillBackground(false);
    QPalette colours = palette();
    colours.setColor(QPalette::Text, colours.color(QPalette::WindowText));
    setPalette(colours);
    setPlainText(text);

    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    document()->adjustSize();
    lineWidth_ = std::min(qCeil(document()->idealWidth()) + 1, comfortableLineWidth);
}

void TWrappingMessageText::replaceLabelOf(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (grid == nullptr || label == nullptr) return; // the box keeps its own label
    auto text = std::make_unique<TWrappingMessageText>(box.text(), &box);
    const std::unique_ptr<QLayoutItem> replaced(grid->replaceWidget(label, text.get()));
    if (!replaced) return;
    label->hide();          // it keeps the text, which the box still reports
    text.release()->show(); // owned by the box (Qt parent)
}

int TWrappingMessageText::heightForWidth(int width) const {
    const std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setTextWidth(width);
    return qCeil(copy->size().height());
}

QSize TWrappingMessageText::sizeHint() const {
    return {lineWidth_, heightForWidth(lineWidth_)};
}

QSize TWrappingMessageText::minimumSizeHint() const {
    return sizeHint();
}

void TWrappingMessageText::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    // Reached from the keyboard, the whole text is selected: Ctrl+C copies it at once.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) selectAll();
}
