#pragma once
// The desktop's handlers of URL schemes (QDesktopServices) replaced for a test.
#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>

// Stands in for the desktop's handlers of the schemes a page must not reach: what
// would have been handed to them.
class DesktopHandler : public QObject {
    Q_OBJECT
public:
    explicit DesktopHandler(const QStringList& schemes) : m_schemes(schemes) {
        for (const QString& scheme : m_schemes) QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~DesktopHandler() override {
        for (const QString& scheme : m_schemes) QDesktopServices::unsetUrlHandler(scheme);
    }
    QStringList opened;

public slots:
    void Open(const QUrl& url) { opened << url.toString(); }

private:
    QStringList m_schemes;
};
