#include <QFile>
#include <QTest>
#include <QtEndian>

#include <algorithm>

namespace {

QByteArray ReadSource(const char *name)
{
    QFile file(QStringLiteral(APP_SOURCE_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// What the Windows executable carries: the shell's icon group and the asInvoker manifest.
// Only a Windows build compiles them in, so their content is checked here.
class TestWindowsResources : public QObject {
    Q_OBJECT

private slots:
    void iconGroup();
    void manifest();
};

void TestWindowsResources::iconGroup()
{
    const QByteArray icon = ReadSource("zey.updater.gui.ico");
    QVERIFY(icon.size() > 6);
    QCOMPARE(qFromLittleEndian<quint16>(icon.constData() + 2), quint16(1)); // an icon file
    const int count = qFromLittleEndian<quint16>(icon.constData() + 4);

    QList<QPair<int, int>> images; // size, bits per pixel
    for (int i = 0; i < count; ++i) {
        const char *entry = icon.constData() + 6 + 16 * i;
        const int size = quint8(entry[0]);
        const int bits = qFromLittleEndian<quint16>(entry + 6);
        const quint32 length = qFromLittleEndian<quint32>(entry + 8);
        const quint32 offset = qFromLittleEndian<quint32>(entry + 12);
        QVERIFY(offset + length <= quint32(icon.size()));
        // Each image is a DIB of double height (colours, then the transparency mask).
        const char *header = icon.constData() + offset;
        QCOMPARE(qFromLittleEndian<quint32>(header), quint32(40));
        QCOMPARE(qFromLittleEndian<qint32>(header + 4), size);
        QCOMPARE(qFromLittleEndian<qint32>(header + 8), 2 * size);
        QCOMPARE(int(qFromLittleEndian<quint16>(header + 14)), bits);
        images.append({size, bits});
    }
    std::sort(images.begin(), images.end());
    const QList<QPair<int, int>> expected
        = {{16, 4}, {16, 8}, {16, 32}, {32, 4}, {32, 8}, {32, 32}, {48, 4}, {48, 8}, {48, 32}};
    QCOMPARE(images, expected);
}

void TestWindowsResources::manifest()
{
    const QByteArray manifest = ReadSource("zey.updater.gui.manifest");
    QVERIFY(manifest.contains("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"));

    const QByteArray script = ReadSource("zey.updater.gui.rc");
    QVERIFY(script.contains("ICON \"zey.updater.gui.ico\""));
    QVERIFY(script.contains("CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST "
                            "\"zey.updater.gui.manifest\""));
}

QTEST_GUILESS_MAIN(TestWindowsResources)
#include "tst_windowsresources.moc"
