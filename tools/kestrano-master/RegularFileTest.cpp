// A list opened to be read, as a deploy replaces it: the old list renamed
// out of the way and a new one put in its place. Neither must fail while the
// list is read, and the read goes on in the old file.

#include "RegularFile.h"

#include <QTemporaryDir>
#include <QTest>

class RegularFileTest : public QObject
{
    Q_OBJECT

private slots:
    void aListBeingReadCanBeReplaced();
    void onlyWhatExistsOpens();
};

namespace {

bool write(const QString &fileName, const QByteArray &content)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

void RegularFileTest::aListBeingReadCanBeReplaced()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString list = folder.filePath(QStringLiteral("servers.txt"));
    QVERIFY(write(list, "192.0.2.1:27015\n"));

    QFile reading;
    const RegularFile::Opened opened = RegularFile::open(reading, list);
    QVERIFY2(opened.opened, qPrintable(opened.error));
    QCOMPARE(reading.read(4), QByteArray("192."));

    QVERIFY(QFile::rename(list, folder.filePath(QStringLiteral("servers.old"))));
    QVERIFY(write(list, "198.51.100.2:27016\n"));
    QCOMPARE(reading.readAll(), QByteArray("0.2.1:27015\n"));

    QFile again;
    QVERIFY(RegularFile::open(again, list).opened);
    QCOMPARE(again.readAll(), QByteArray("198.51.100.2:27016\n"));
}

void RegularFileTest::onlyWhatExistsOpens()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile file;
    const RegularFile::Opened opened = RegularFile::open(file, folder.filePath(QStringLiteral("no-such-list.txt")));
    QVERIFY(!opened.opened);
    QVERIFY(!opened.mayPass);
    QVERIFY(!opened.error.isEmpty());
    QVERIFY(!file.isOpen());
}

QTEST_GUILESS_MAIN(RegularFileTest)
#include "RegularFileTest.moc"
