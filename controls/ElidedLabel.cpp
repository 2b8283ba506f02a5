/*
 * Each change of text, width or font cuts the painted text afresh from the whole one, so widening
 * brings characters back.
 */
#include "controls/ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {}

void ElidedLabel::SetFullText(const QString& text) {
    m_full = text;
    Refit();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Refit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) Refit();
}

void ElidedLabel::Refit() {
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideMiddle, width());
    setToolTip(shown == m_full ? QString() : m_full);
    // An unchanged text is not set again, sparing the label needless work.
    if (shown != text()) setText(shown);
}
