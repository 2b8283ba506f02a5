#pragma once
// A one-line text label that never cuts its text off at its right edge: a text wider
// than the label loses characters from its middle, replaced by an ellipsis, so that
// both its start (what is happening) and its end (a file name's last part) stay
// readable. The whole text is kept and shown as the tool tip while shortened.
#include <QLabel>
#include <QString>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    // The whole text, as set; text() gives what is painted.
    void SetFullText(const QString& text);
    const QString& FullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Refit();
    QString m_full;
};
