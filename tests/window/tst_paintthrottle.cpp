// The window's paint throttle: a burst of changes is painted a few times and ends painted in
// its last state; while an animation plays every frame is painted.
#include "window/DeferredBarValue.h"
#include "window/DeferredLabelText.h"
#include "window/PaintThrottle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPaintEvent>
#include <QProgressBar>
#include <QTest>

namespace {

// A label that records the text it showed at each paint.
class WatchedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QStringList painted;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        painted.append(text());
        QLabel::paintEvent(event);
    }
};

} // namespace

class TestPaintThrottle : public QObject {
    Q_OBJECT

private slots:
    void burstIsMergedAndEndsPainted();
    void longBurstKeepsTheInterval();
    void everyFrameIsPaintedDuringAnAnimation();
    void deferredTextIsBuiltForThePaint();
    void deferredBarValueIsTheLastForThePaint();

private:
    // Changes the label's text the given number of times, one turn of the event loop each,
    // as the update of one small file after another does.
    static void Burst(WatchedLabel &label, int changes);
};

void TestPaintThrottle::Burst(WatchedLabel &label, int changes)
{
    for (int i = 1; i <= changes; ++i) {
        label.setText(QString::number(i));
        QCoreApplication::processEvents();
    }
}

void TestPaintThrottle::burstIsMergedAndEndsPainted()
{
    QWidget window;
    WatchedLabel label(&window);
    label.resize(100, 20);
    new PaintThrottle(&window, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(250);
    label.painted.clear();

    QElapsedTimer burst;
    burst.start();
    Burst(label, 300);
    const qint64 took = burst.elapsed();
    if (took >= 200)
        QSKIP("the burst outlasted one interval; the bound below would not hold");
    QVERIFY2(label.painted.size() <= 2, qPrintable(label.painted.join(' ')));

    // The last change reaches the screen within one interval.
    QTRY_COMPARE_WITH_TIMEOUT(label.painted.value(label.painted.size() - 1), QStringLiteral("300"),
                              1000);
}

// An update of thousands of files changes the window for many seconds on end: every interval
// of it gets one paint, not only the first.
void TestPaintThrottle::longBurstKeepsTheInterval()
{
    QWidget window;
    WatchedLabel label(&window);
    label.resize(100, 20);
    constexpr int interval = 50;
    new PaintThrottle(&window, interval);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(2 * interval);
    label.painted.clear();

    QElapsedTimer burst;
    burst.start();
    int changes = 0;
    // Changes that come a while after a paint, as after the transfer of a file, leave less of
    // the interval to wait for than a quick burst does.
    while (burst.elapsed() < 20 * interval) {
        label.setText(QString::number(++changes));
        QTest::qWait(interval * 2 / 5);
    }
    const qint64 took = burst.elapsed();
    const qint64 bound = took / interval + 2;
    QVERIFY2(label.painted.size() <= bound,
             qPrintable(QStringLiteral("%1 paints for %2 changes in %3 ms")
                            .arg(label.painted.size())
                            .arg(changes)
                            .arg(took)));
    QVERIFY(label.painted.size() >= 2); // and it does paint along the way
    QTRY_COMPARE_WITH_TIMEOUT(label.painted.value(label.painted.size() - 1),
                              QString::number(changes), 1000);
}

// A fade changes the banner once per animation frame: each frame is painted, and a burst of
// other changes meanwhile costs no more paints than the frames.
void TestPaintThrottle::everyFrameIsPaintedDuringAnAnimation()
{
    QWidget window;
    WatchedLabel label(&window);
    label.resize(100, 20);
    auto *throttle = new PaintThrottle(&window, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(250);
    label.painted.clear();

    throttle->PaintEveryFrameFor(5000);
    for (int frame = 1; frame <= 10; ++frame) {
        label.setText(QStringLiteral("frame %1").arg(frame));
        QTest::qWait(2 * PaintThrottle::FrameInterval);
    }
    QCOMPARE(label.painted.size(), 10);
    QCOMPARE(label.painted.last(), QStringLiteral("frame 10"));

    label.painted.clear();
    QElapsedTimer burst;
    burst.start();
    Burst(label, 2000);
    const qint64 bound = burst.elapsed() / PaintThrottle::FrameInterval + 2;
    QVERIFY2(label.painted.size() <= bound, qPrintable(QString::number(label.painted.size())));
    QTRY_COMPARE_WITH_TIMEOUT(label.painted.value(label.painted.size() - 1), QStringLiteral("2000"),
                              1000);
}

// A text that changes at every notice is built only for the paints, shows the last state, and
// does not overwrite a text given to the label directly after it changed.
void TestPaintThrottle::deferredTextIsBuiltForThePaint()
{
    QWidget window;
    WatchedLabel label(&window);
    label.resize(100, 20);
    auto *throttle = new PaintThrottle(&window, 200);
    int state = 0;
    int builds = 0;
    DeferredLabelText text(&label, throttle, [&] {
        ++builds;
        return QString::number(state);
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(250);
    label.painted.clear();

    for (state = 1; state <= 300; ++state) {
        text.Changed();
        QCoreApplication::processEvents();
    }
    --state;
    QTRY_COMPARE_WITH_TIMEOUT(label.painted.value(label.painted.size() - 1), QStringLiteral("300"),
                              1000);
    QVERIFY2(builds <= label.painted.size() + 1, qPrintable(QString::number(builds)));

    // While the banner fades the window paints every frame; the text still changes only
    // once per interval.
    throttle->PaintEveryFrameFor(5000);
    QTest::qWait(250);
    builds = 0;
    QElapsedTimer fade;
    fade.start();
    while (fade.elapsed() < 600) {
        ++state;
        text.Changed();
        QTest::qWait(2);
    }
    QVERIFY2(builds <= fade.elapsed() / PaintThrottle::DefaultInterval + 2,
             qPrintable(QString::number(builds)));
    QTRY_COMPARE_WITH_TIMEOUT(label.text(), QString::number(state), 1000);

    state = 301;
    text.Changed();
    label.setText(QStringLiteral("checking")); // the sequence moved on meanwhile
    QTRY_COMPARE_WITH_TIMEOUT(label.painted.value(label.painted.size() - 1),
                              QStringLiteral("checking"), 1000);
    QTest::qWait(250);
    QCOMPARE(label.text(), QStringLiteral("checking"));
}

// A bar value set once per file reaches the bar once per interval, the first after a quiet
// spell at once, and the bar never holds a value older than an interval.
void TestPaintThrottle::deferredBarValueIsTheLastForThePaint()
{
    QWidget window;
    QProgressBar bar(&window);
    bar.setRange(0, 5000);
    bar.setValue(0);
    auto *throttle = new PaintThrottle(&window);
    DeferredBarValue value(&bar, throttle);
    int barChanges = 0;
    connect(&bar, &QProgressBar::valueChanged, this, [&] { ++barChanges; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(2 * PaintThrottle::DefaultInterval);

    value.SetValue(1);
    QCOMPARE(bar.value(), 1);
    QElapsedTimer burst;
    burst.start();
    for (int step = 2; step <= 3000; ++step) {
        value.SetValue(step);
        QCOMPARE(value.value(), step);
        QCoreApplication::processEvents();
    }
    const qint64 took = burst.elapsed();
    QVERIFY2(barChanges <= took / PaintThrottle::DefaultInterval + 3,
             qPrintable(QStringLiteral("%1 values in %2 ms").arg(barChanges).arg(took)));
    QTRY_COMPARE_WITH_TIMEOUT(bar.value(), 3000, 1000);

    window.hide();
    value.SetValue(4000);
    QCOMPARE(bar.value(), 4000); // nothing would paint a value held back
}

QTEST_MAIN(TestPaintThrottle)
#include "tst_paintthrottle.moc"
