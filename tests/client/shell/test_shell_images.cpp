// The start-up's image work: the image format plugins loaded on a thread of their own, and the
// window icon read from its file only when it is first needed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include "shell/LazyFileIcon.h"
#include "shell/StartupSteps.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/TempDir.h"

// The shell's resources (the window icon); the initialiser is a global function.
static void InitShellResources() {
    Q_INIT_RESOURCE(shell);
}

namespace {

// The browser library linked here loads QtWebEngine: the environment makes and deletes the
// application.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(
    new testsupport::BrowserTestEnvironment("test_client_shell_images", ""));

constexpr char kIcon[] = ":/Res/ketulumaro.png";

QImage Image(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// A copy of the window icon's file in a folder of the test's own.
std::string CopyOfIcon(const testsupport::TempDir& dir) {
    InitShellResources();
    const std::string path = dir.file("icon.png");
    QFile::remove(QString::fromStdString(path));
    EXPECT_TRUE(QFile::copy(QString::fromLatin1(kIcon), QString::fromStdString(path)));
    return path;
}

TEST(ImagePluginPreload, FindsTheFormatsTheGuiThreadFindsAndLeavesThePluginsUsableThere) {
    shell::ImagePluginPreload preload;
    const QList<QByteArray> found = preload.Wait();
    EXPECT_EQ(found, QImageReader::supportedImageFormats());
    // Plugin formats (Qt's and the program's own), not only the built-in readers.
    EXPECT_TRUE(found.contains("jpeg"));
    EXPECT_TRUE(found.contains("apng"));

    // A plugin loaded on the other thread writes and reads on this one.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 10));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(picture.save(&buffer, "JPEG"));
    QImage back;
    ASSERT_TRUE(back.loadFromData(bytes, "JPEG"));
    EXPECT_EQ(back.size(), picture.size());
    EXPECT_NEAR(qRed(back.pixel(20, 15)), 200, 8);
}

TEST(ImagePluginPreload, AnEndBeforeTheThreadIsDoneWaitsForIt) {
    // Destroyed at once: the destructor joins (a running std::thread would end the process).
    { shell::ImagePluginPreload preload; }
    shell::ImagePluginPreload again;
    EXPECT_FALSE(again.Wait().isEmpty());
    EXPECT_FALSE(again.Wait().isEmpty());  // a second wait has the same answer
}

TEST(LazyFileIcon, GivesWhatTheFileIconGives) {
    InitShellResources();
    const QIcon lazy = shell::LazyFileIcon(QString::fromLatin1(kIcon));
    const QIcon eager(QString::fromLatin1(kIcon));
    ASSERT_FALSE(eager.isNull());
    EXPECT_FALSE(lazy.isNull());
    EXPECT_EQ(lazy.availableSizes(), eager.availableSizes());
    for (const int side : {16, 48, 256, 512}) {
        SCOPED_TRACE(side);
        EXPECT_EQ(lazy.actualSize(QSize(side, side)), eager.actualSize(QSize(side, side)));
        EXPECT_EQ(Image(lazy.pixmap(side, side)), Image(eager.pixmap(side, side)));
        EXPECT_EQ(Image(lazy.pixmap(side, side, QIcon::Disabled)),
                  Image(eager.pixmap(side, side, QIcon::Disabled)));
    }
    QImage painted(64, 64, QImage::Format_ARGB32_Premultiplied);
    QImage expected(64, 64, QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::transparent);
    expected.fill(Qt::transparent);
    {
        QPainter p(&painted);
        lazy.paint(&p, QRect(0, 0, 64, 64));
        QPainter q(&expected);
        eager.paint(&q, QRect(0, 0, 64, 64));
    }
    EXPECT_EQ(painted, expected);
}

TEST(LazyFileIcon, ReadsTheFileAtTheFirstUseNotBefore) {
    testsupport::TempDir dir;
    const std::string path = CopyOfIcon(dir);
    const QIcon icon = shell::LazyFileIcon(QString::fromStdString(path));
    const QIcon copy = icon;      // copies share the reading
    EXPECT_FALSE(icon.isNull());  // from the file's presence: asked whenever an icon is set

    // Changed before the first use: the icon shows the file as it is then.
    QImage other(32, 32, QImage::Format_ARGB32);
    other.fill(QColor(10, 200, 30));
    ASSERT_TRUE(other.save(QString::fromStdString(path), "PNG"));
    EXPECT_EQ(Image(icon.pixmap(32, 32)), other);

    // Read once: a later change of the file is not seen, by the icon or its copy.
    QImage third(32, 32, QImage::Format_ARGB32);
    third.fill(QColor(0, 0, 255));
    ASSERT_TRUE(third.save(QString::fromStdString(path), "PNG"));
    EXPECT_EQ(Image(copy.pixmap(32, 32)), other);
}

TEST(LazyFileIcon, AMissingFileOrNoNameAnswersAsTheFileIconDoes) {
    testsupport::TempDir dir;
    for (const QString& name : {QString::fromStdString(dir.file("none.png")), QString()}) {
        SCOPED_TRACE(name.toStdString());
        const QIcon lazy = shell::LazyFileIcon(name);
        const QIcon eager(name);
        EXPECT_EQ(lazy.isNull(), eager.isNull());
        EXPECT_TRUE(lazy.pixmap(32, 32).isNull());
        EXPECT_EQ(lazy.availableSizes(), eager.availableSizes());
        EXPECT_EQ(lazy.isNull(), eager.isNull());  // after the reading too
    }
}

}  // namespace
