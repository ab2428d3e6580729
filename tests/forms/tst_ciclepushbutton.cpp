// The pill-shaped button restyles itself on every resize.

#include "CiclePushButton.h"

#include <QResizeEvent>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Each arg call replaces every copy of the lowest marker: %1 takes the radius, %2 the side padding
// under focus. The focused padding is 2 px smaller because the 2 px border takes up that space, so
// radius 19 gives 17. qMax keeps radius 0 or 1 from giving a negative padding.
QString sheetForRadius(int radius)
{
    return QStringLiteral("QPushButton{ color:#1E4072;background:white; padding:6px;border-radius:%1px;"
                          "padding-left:%1px;padding-right:%1px;} QPushButton:hover{background:#EEEEEE;} "
                          "QPushButton:disabled{background:gray;} QPushButton:focus{border:2px solid #F2A33A;"
                          "padding:4px;padding-left:%2px;padding-right:%2px;}")
        .arg(radius)
        .arg(qMax(radius - 2, 0));
}

} // namespace

class CiclePushButtonTest : public QObject
{
    Q_OBJECT
private slots:
    void radiusFollowsHeight_data();
    void radiusFollowsHeight();
    void sheetForFortyPixels();
    void noSheetBeforeFirstResize();
    void layoutResizeReplacesForeignSheet();
};

void CiclePushButtonTest::radiusFollowsHeight_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("radius");
    // The expected radii follow (height - 1) / 2 in integer division: 30 gives 14, 31 gives 15,
    // and 0 gives -1 / 2, which C++ truncates to 0.
    QTest::newRow("no height") << 0 << 0;
    QTest::newRow("one pixel") << 1 << 0;
    QTest::newRow("two pixels") << 2 << 0;
    QTest::newRow("even height 30") << 30 << 14;
    QTest::newRow("odd height 31") << 31 << 15;
    QTest::newRow("height 40") << 40 << 19;
}

void CiclePushButtonTest::radiusFollowsHeight()
{
    QFETCH(int, height);
    QFETCH(int, radius);
    CiclePushButton button;
    QResizeEvent event(QSize(120, height), QSize(120, 10));
    // Sending the event by hand leaves the button's own geometry as it was, so the radius has to
    // come from the event's new size.
    QCoreApplication::sendEvent(&button, &event);
    QCOMPARE(button.styleSheet(), sheetForRadius(radius));
}

void CiclePushButtonTest::sheetForFortyPixels()
{
    CiclePushButton button;
    QResizeEvent event(QSize(103, 40), QSize());
    QCoreApplication::sendEvent(&button, &event);
    // Spelled out in full, so that a slip in sheetForRadius cannot hide here. The radius is (40 -
    // 1) / 2 = 19 and the focused padding 17.
    QCOMPARE(button.styleSheet(),
        QString("QPushButton{ color:#1E4072;background:white; padding:6px;border-radius:19px;padding-left:19px;"
                "padding-right:19px;} QPushButton:hover{background:#EEEEEE;} "
                "QPushButton:disabled{background:gray;} QPushButton:focus{border:2px solid #F2A33A;padding:4px;"
                "padding-left:17px;padding-right:17px;}"));
}

void CiclePushButtonTest::noSheetBeforeFirstResize()
{
    CiclePushButton button;
    button.setText("OK");
    QVERIFY(button.styleSheet().isEmpty());
}

void CiclePushButtonTest::layoutResizeReplacesForeignSheet()
{
    // The real path: a layout gives the shown button its height.
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *button = new CiclePushButton(&host);
    // A push button's default vertical policy is Fixed, which would hold it at its size hint;
    // Preferred lets the layout stretch it to the host's 40 px.
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(button);
    host.resize(100, 40);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QTRY_COMPARE(button->height(), 40);
    QCOMPARE(button->styleSheet(), sheetForRadius(19));

    // The next resize must overwrite this sheet: at 60 px the radius is 59 / 2 = 29.
    button->setStyleSheet("color:red;");
    host.resize(100, 60);
    QTRY_COMPARE(button->height(), 60);
    QCOMPARE(button->styleSheet(), sheetForRadius(29));
}

QTEST_MAIN(CiclePushButtonTest)
#include "tst_ciclepushbutton.moc"
