// How many files in flight and connections the open-descriptor limit leaves room for, and
// what the process counts as free.
#include "network/DescriptorBudget.h"

#include <QTemporaryFile>
#include <QTest>

#include <climits>
#include <memory>
#include <vector>

#include <sys/resource.h>

class TestDescriptorBudget : public QObject {
    Q_OBJECT

private slots:
    void boundsFitTheRoom_data();
    void boundsFitTheRoom();
    void openFilesTakeFromTheRoom();
    void limitIsRaisedUpToWhatIsUsed_data();
    void limitIsRaisedUpToWhatIsUsed();
};

void TestDescriptorBudget::boundsFitTheRoom_data()
{
    QTest::addColumn<int>("wanted");
    QTest::addColumn<int>("perFile");
    QTest::addColumn<int>("available");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("perHost");
    const auto row = [](const char *name, int wanted, int perFile, int available, int files,
                        int connections, int perHost) {
        QTest::newRow(name) << wanted << perFile << available << files << connections << perHost;
    };
    row("one at a time, plenty", 1, 1, 1000, 1, 4, 2);
    row("32 at once, plenty", 32, 1, 1000, 32, 64, 32);
    row("exactly enough", 8, 1, 8 + 16 * 2, 8, 16, 8);
    row("one short", 8, 1, 8 + 16 * 2 - 1, 8, 15, 8);
    // A file and its connection take three: six of them, their connections from the rest.
    row("tight", 32, 1, 18, 6, 6, 6);
    row("big files hold more", 8, 4, 30, 5, 5, 5);
    row("nothing left", 32, 1, 0, 1, 1, 1);
    row("less than nothing", 32, 4, -7, 1, 1, 1);
    row("no limit", 32, 4, INT_MAX, 32, 64, 32);
}

void TestDescriptorBudget::boundsFitTheRoom()
{
    QFETCH(int, wanted);
    QFETCH(int, perFile);
    QFETCH(int, available);
    const TransferBounds bounds = BoundTransfers(wanted, perFile, available);
    QTEST(bounds.files, "files");
    QTEST(bounds.connections, "connections");
    QTEST(bounds.connectionsPerHost, "perHost");
}

// Descriptors opened elsewhere in the process leave that many fewer to the transfers.
void TestDescriptorBudget::openFilesTakeFromTheRoom()
{
    const int before = DescriptorsForTransfers();
    std::vector<std::unique_ptr<QTemporaryFile>> held;
    for (int i = 0; i < 20; ++i) {
        held.push_back(std::make_unique<QTemporaryFile>());
        QVERIFY(held.back()->open());
    }
    QCOMPARE(DescriptorsForTransfers(), qMax(0, before - 20));
    held.clear();
    QCOMPARE(DescriptorsForTransfers(), before);
}

void TestDescriptorBudget::limitIsRaisedUpToWhatIsUsed_data()
{
    QTest::addColumn<int>("soft");
    QTest::addColumn<int>("hard");
    QTest::addColumn<int>("raised");
    // Without privileges a hard limit once lowered stays so: the rows lower it step by step.
    QTest::newRow("hard limit far above") << 64 << 4096 << 1024;
    QTest::newRow("already above") << 2048 << 4096 << 2048;
    QTest::newRow("below the hard limit") << 64 << 512 << 512;
    QTest::newRow("at the hard limit") << 64 << 64 << 64;
}

// Run last: the hard limit may stay lowered.
void TestDescriptorBudget::limitIsRaisedUpToWhatIsUsed()
{
    QFETCH(int, soft);
    QFETCH(int, hard);
    rlimit saved {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < rlim_t(hard))
        QSKIP("the hard limit is lower than the case needs");
    rlimit limit {rlim_t(soft), rlim_t(hard)};
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
    RaiseOpenFileLimit();
    rlimit now {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &now), 0);
    // Put back before checking, so that a failure leaves the later cases their limit.
    setrlimit(RLIMIT_NOFILE, &saved);
    QTEST(int(now.rlim_cur), "raised");
    QCOMPARE(int(now.rlim_max), hard);
}

QTEST_GUILESS_MAIN(TestDescriptorBudget)
#include "tst_descriptorbudget.moc"
