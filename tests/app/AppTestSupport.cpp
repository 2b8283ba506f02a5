/*
 * Sets up the one Qt application and temporary working folder shared by the GUI tests, and
 * provides helpers that compare pictures, wait and answer modal boxes. The environment registers
 * itself with GoogleTest during static initialisation, so its SetUp runs before the first test and
 * its TearDown after the last. WhenBoxAppears has to be armed before the action that opens a box,
 * because that action blocks until the box ends; its timer then works inside the box's own event
 * loop.
 */
#include "AppTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <QTimer>

#include <memory>

#include "app/KTMsgBox.h"
#include "controls/CWebviewHtml.h"
#include "controls/CxSkinButton.h"
#include "controls/SkinFont.h"

namespace {

std::string g_folder;

// One application for the whole program, on the offscreen platform.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Offscreen; on the virtual X display when run as test_app_xvfb.
        bool x11 = !qEnvironmentVariableIsEmpty("VQ_XVFB_TESTS") && !qEnvironmentVariableIsEmpty("DISPLAY");
        // Qt reads this variable when the application object is constructed, so it must be set
        // before that.
        qputenv("QT_QPA_PLATFORM", x11 ? "xcb" : "offscreen");
        // QApplication keeps references to argc and argv for its whole life, hence the statics.
        static int argc = 1;
        static char name[] = "test_app";
        static char* argv[] = {name, nullptr};
        CWebviewHtml::SetModulePath(VQ_WEBVIEW_MODULE_PATH);
        m_app = new QApplication(argc, argv);
        // Tests open and close many windows; closing the last one must not ask the application to
        // quit.
        QApplication::setQuitOnLastWindowClosed(false);
        InstallSkinFontSubstitution();
        m_dir = new QTemporaryDir;
        ASSERT_TRUE(m_dir->isValid());
        g_folder = m_dir->path().toStdString();
        ASSERT_EQ(0, ::chdir(g_folder.c_str()));
    }
    void TearDown() override {
        delete m_app;
        delete m_dir;
    }

private:
    QApplication* m_app = nullptr;
    QTemporaryDir* m_dir = nullptr;
};

const auto* g_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

QImage SourceBitmap(int id) {
    QImage image(QStringLiteral(VQ_SOURCE_DIR "/res/bmp/%1.png").arg(id));
    return image.convertToFormat(QImage::Format_RGB32);
}

int RegionMismatches(const QRegion& region, const QImage& image) {
    int wrong = 0;
    // An empty region is not counted as reaching outside.
    if (!QRect(QPoint(0, 0), image.size()).contains(region.boundingRect()) && !region.isEmpty()) ++wrong;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (region.contains(QPoint(x, y)) != ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)) ++wrong;
    return wrong;
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    return QTest::qWaitFor(pred, timeoutMs);
}

std::string TestFolder() {
    return g_folder;
}

void WhenBoxAppears(const std::function<void(KTMsgBox*)>& action, int timeoutMs) {
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    auto done = std::make_shared<bool>(false);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, started, done, action, timeoutMs] {
        auto* box = qobject_cast<KTMsgBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible()) {
            // The flag is set before the action runs: the action may process events, and a further
            // tick would otherwise run it a second time on the same box.
            if (!*done) {
                *done = true;
                action(box);
                return;
            }
        }
        // The box has been answered and is gone, so the polling ends.
        if (*done && box == nullptr) {
            timer->deleteLater();
            return;
        }
        if (started->elapsed() > timeoutMs) {
            // Ends the modal loop the test is blocked in. This also applies to a box whose action
            // ran without closing it.
            if (box != nullptr) box->done(-1);
            timer->deleteLater();
        }
    });
    timer->start();
}

// The centre of the whole button may lie in a part the mask cuts away, so a masked button is aimed
// at by its clip region.
QPoint InsideButton(CxSkinButton* button) {
    return button->HasMask() ? button->ClipRegion().boundingRect().center() : button->rect().center();
}

void ClickBoxButton(KTMsgBox* box, int controlId) {
    CxSkinButton* button = box->Button(controlId);
    QTest::mouseClick(button, Qt::LeftButton, {}, InsideButton(button));
}
