/*
 * Checks the queue's byte limit, its order and its wake signal from a single thread. Each test
 * fills a queue from batchOf() and pops it empty, telling datagrams apart by their fill byte and
 * port.
 */
#include "DatagramQueue.h"

#include <QTest>

namespace {

// Datagram i is filled with the byte firstMark + i and has port 27900 + i, so a popped one shows
// its place in the batch.
std::vector<DatagramQueue::Datagram> batchOf(int count, int size, int firstMark = 0)
{
    std::vector<DatagramQueue::Datagram> batch;
    for (int i = 0; i < count; ++i)
        batch.push_back({QByteArray(size, char(firstMark + i)), quint32(0x7F000001), quint16(27900 + i), 0});
    return batch;
}

} // namespace

class DatagramQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheOldestThatFit_data();
    void keepsTheOldestThatFit();
    void aPopMakesRoom();
    void wakesTheOwnerOnceUntilEmptied();
};

void DatagramQueueTest::keepsTheOldestThatFit_data()
{
    QTest::addColumn<int>("datagramSize");
    QTest::addColumn<int>("sent");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("kept");
    // Each costs 100 + 64 = 164 bytes, so a limit of 1640 holds exactly ten.
    QTest::newRow("ten of a hundred") << 100 << 100 << qint64(10 * (100 + DatagramQueue::DatagramOverhead)) << 10;
    QTest::newRow("empty datagrams cost too") << 0 << 100 << qint64(10 * DatagramQueue::DatagramOverhead) << 10;
    // Nine take 1476 of 1639 bytes; the tenth would need 1640.
    QTest::newRow("one byte short of the tenth") << 100 << 100
                                                 << qint64(10 * (100 + DatagramQueue::DatagramOverhead) - 1) << 9;
    QTest::newRow("all fit") << 100 << 5 << qint64(10 * (100 + DatagramQueue::DatagramOverhead)) << 5;
    // The data alone would fit in 100 bytes, but its cost of 164 does not.
    QTest::newRow("none fits") << 100 << 5 << qint64(100) << 0;
}

void DatagramQueueTest::keepsTheOldestThatFit()
{
    QFETCH(int, datagramSize);
    QFETCH(int, sent);
    QFETCH(qint64, limit);
    QFETCH(int, kept);
    DatagramQueue queue;
    queue.setLimit(limit);
    auto batch = batchOf(sent, datagramSize);

    queue.push(batch);

    QVERIFY(batch.empty());
    for (int i = 0; i < kept; ++i) {
        const auto datagram = queue.pop();
        QVERIFY(datagram);
        QCOMPARE(datagram->data, QByteArray(datagramSize, char(i)));
        QCOMPARE(datagram->senderPort, quint16(27900 + i));
    }
    // One pop beyond the expected count shows that nothing more was kept.
    QVERIFY(!queue.pop());
}

void DatagramQueueTest::aPopMakesRoom()
{
    DatagramQueue queue;
    // Room for two: 2 * 164 = 328 bytes.
    queue.setLimit(2 * (100 + DatagramQueue::DatagramOverhead));
    auto first = batchOf(3, 100, 0);
    queue.push(first); // the third is dropped
    QCOMPARE(queue.pop()->data, QByteArray(100, char(0)));

    auto second = batchOf(2, 100, 10);
    // The pop left 164 bytes charged, so the datagram marked 10 brings it to 328 and the one
    // marked 11 is dropped.
    queue.push(second); // room for one

    QCOMPARE(queue.pop()->data, QByteArray(100, char(1)));
    QCOMPARE(queue.pop()->data, QByteArray(100, char(10)));
    QVERIFY(!queue.pop());
}

void DatagramQueueTest::wakesTheOwnerOnceUntilEmptied()
{
    DatagramQueue queue;
    std::vector<DatagramQueue::Datagram> nothing;
    QVERIFY(!queue.push(nothing)); // nothing waits: no one to wake

    auto batch = batchOf(2, 10);
    QVERIFY(queue.push(batch));
    batch = batchOf(2, 10);
    QVERIFY(!queue.push(batch)); // the owner is woken already
    // The last pop, the one that finds nothing, is what lets the next push report a wake; taking
    // out the last datagram is not enough.
    while (queue.pop()) {
    }
    batch = batchOf(1, 10);
    QVERIFY(queue.push(batch)); // it found the queue empty, so it waits to be woken again

    // The push before it left the wake flag set, so the next push reports a wake only because
    // clear() resets the flag.
    queue.clear(); // as when the endpoint closes with a wake pending
    batch = batchOf(1, 10);
    QVERIFY(queue.push(batch));
}

QTEST_APPLESS_MAIN(DatagramQueueTest)
#include "DatagramQueueTest.moc"
