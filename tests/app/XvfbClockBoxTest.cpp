// The box that tells the player the computer's date may be wrong, drawn on a real X
// display: a screenshot of the display (kept beside the test program) shows the
// skinned box with its text. Runs under xvfb-run (test_app_xvfb); skips elsewhere.
#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/KTMsgBox.h"
#include "app/flow/LauncherFlowShared.h"

namespace {

TEST(XvfbClockBox, TheClockBoxIsDrawnWithItsTextOnTheDisplay) {
    if (qEnvironmentVariableIsEmpty("VQ_XVFB_TESTS") || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "runs under xvfb-run (test_app_xvfb)";
    if (QStandardPaths::findExecutable("import").isEmpty()) GTEST_SKIP() << "ImageMagick's import is missing";
    const QString path = QCoreApplication::applicationDirPath() + "/clock-box.png";
    QFile::remove(path);

    KTMsgBox box(kClockSuspectText, kPromptTitle, nullptr, 0);
    QImage shot;
    QPoint origin;
    QRect message;
    WhenBoxAppears([&](KTMsgBox* shown) {
        // Drawn and on the display before the picture is taken.
        QTest::qWait(500);
        origin = shown->mapToGlobal(QPoint(0, 0));
        message = shown->MessageLabel()->geometry().translated(origin);
        QProcess import;
        import.start("import", {"-window", "root", path});
        if (import.waitForFinished(20000)) shot = QImage(path).convertToFormat(QImage::Format_RGB32);
        ClickBoxButton(shown, IDC_MSGBOX_OK);
    });
    EXPECT_EQ(box.DoModal(), 1);
    ASSERT_FALSE(shot.isNull()) << "no screenshot at " << path.toStdString();
    EXPECT_EQ(box.MessageLabel()->text().toStdWString(),
              L"您電腦的日期可能不正確，無法確認更新資訊是否可信。\n請校正電腦的日期與時間後再試。");

    // The skin at its place on the screen, and the message's light glyphs over it.
    const QImage skin = SourceBitmap(132);
    EXPECT_EQ(skin.pixel(20, 150), shot.pixel(origin + QPoint(20, 150)));
    int glyphs = 0;
    for (int y = message.top(); y <= message.bottom(); ++y)
        for (int x = message.left(); x <= message.right(); ++x) {
            const QRgb p = shot.pixel(x, y), s = skin.pixel(x - origin.x(), y - origin.y());
            if (qRed(p) > 150 && qGreen(p) > 150 && std::abs(qRed(p) - qRed(s)) > 60) ++glyphs;
        }
    EXPECT_GT(glyphs, 300) << "the message's text is not on the screen";
}

} // namespace
