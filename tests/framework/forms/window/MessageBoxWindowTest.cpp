// Real windows on a private X server: what a person sees and clicks, not an offscreen grab.

#include "framework/forms/MessageBox.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <set>

using framework::MessageBox;
using namespace Qt::StringLiterals;

namespace {

// Different colours in the picture: a window the server never drew photographs as one flat colour.
size_t Colours(const QImage& image)
{
    // Sampling every second pixel on both axes keeps the count cheap, and the set counts each
    // distinct colour only once.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
        }
    }
    return colours.size();
}

} // namespace

TEST(MessageBoxWindow, AQuestionIsAnsweredWithARealClick)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "this test needs a real X server (xvfb-run)";
    QImage shot;
    bool clicked = false;
    // Question below runs its own modal event loop, so the clicking code is queued as a zero-delay
    // timer that fires inside that loop. It waits for the box, photographs it and clicks Yes.
    QTimer::singleShot(0, [&] {
        QWidget* box = nullptr;
        // A failed ASSERT here returns from the lambda only, so clicked stays false.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (box = QApplication::activeModalWidget()) && box->isVisible(); }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        shot = box->screen()->grabWindow(box->winId()).toImage();
        auto* yes = qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes);
        ASSERT_NE(yes, nullptr);
        EXPECT_EQ(yes->text(), u"&Sim"_s);
        // The click goes through the mouse event path, as a person's click would, and not through
        // a direct call to the button.
        QTest::mouseClick(yes, Qt::LeftButton);
        clicked = true;
    });
    EXPECT_TRUE(MessageBox::Question(nullptr, u"Deseja realmente encerrar a conexão?"_s));
    EXPECT_TRUE(clicked);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(Colours(shot), 4u) << "the box was photographed before the server drew it";
    const QString folder = QString::fromStdString(tests::ProgramDir() + "../screenshots/");
    QDir().mkpath(folder);
    EXPECT_TRUE(shot.save(folder + u"MessageBoxQuestion.png"_s));
}
