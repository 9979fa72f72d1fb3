#include "Unit1.h"

#include "Reply.h"
#include "ServerEntry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QUdpSocket>

#include <numeric>

#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray ReplyHeader("\xFF\xFF\xFF\xFF\x66\x0A", 6);

// A master on 127.0.0.1 that the test answers from.
struct Master
{
    Master(quint16 port = 0) { bound = socket.bind(QHostAddress::LocalHost, port); }

    QString address() const { return u"127.0.0.1:%1"_s.arg(socket.localPort()); }

    // The next request, or a null datagram when none comes within waitMs.
    QNetworkDatagram request(int waitMs = 5000)
    {
        if (!socket.hasPendingDatagrams())
            socket.waitForReadyRead(waitMs);
        return socket.receiveDatagram();
    }

    QUdpSocket socket;
    bool bound = false;
};

// All bytes of a literal, its zero bytes included.
template <std::size_t N>
QByteArray bytes(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}

template <typename T>
T *child(const TForm1 &form, const char *name)
{
    T *widget = form.findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// A reply of count entries, each naming the datagram and its place in it.
QByteArray burstReply(int datagram, int count, std::string &lines)
{
    std::string bytes = ReplyHeader.toStdString();
    for (int k = 0; k < count; ++k) {
        const kestrano::ServerEntry entry{{10, std::uint8_t(datagram >> 8), std::uint8_t(datagram),
                                           std::uint8_t(k)}, std::uint16_t(datagram)};
        kestrano::appendEntryBytes(bytes, entry);
        kestrano::appendEntryText(lines, entry);
        lines += '\n';
    }
    return QByteArray::fromStdString(bytes);
}

void press(const TForm1 &form, const char *button)
{
    QTest::mouseClick(child<QPushButton>(form, button), Qt::LeftButton);
}

// Points the window at the master, presses "Start" and returns the request.
QNetworkDatagram askMaster(const TForm1 &form, Master &master)
{
    child<QLineEdit>(form, "Edit2")->setText(master.address());
    press(form, "Button1");
    return master.request();
}

} // namespace

class TForm1Test : public QObject
{
    Q_OBJECT

private slots:
    void showsTexts_data();
    void showsTexts();
    void startsInItsInitialState();
    void tabWalksInKeyboardOrder();
    void enterPressesOnlyTheFocusedButton();
    void completesRegionInListOrder_data();
    void completesRegionInListOrder();
    void widthToggleCyclesThreeStates();
    void startSendsRequestAndListsReplies_data();
    void startSendsRequestAndListsReplies();
    void addressTextDecidesWhereRequestGoes_data();
    void addressTextDecidesWhereRequestGoes();
    void bareHostGoesToDefaultPort();
    void listsRepliesBelowTypedText();
    void ignoresSendersNotAsked();
    void listsEveryEntryOfABurstInOrder();
    void listsOnlyWholeEntriesOfTheMaster();
    void exitOrCloseDuringABurstEndsWithZero();
    void exitAndCloseBoxEndWithZero_data();
    void exitAndCloseBoxEndWithZero();
    void reportsEndpointFailure();
};

void TForm1Test::showsTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    const char *texts[][2] = {
        {"Button1", "Start"}, {"Button2", "Exit"}, {"Button3", ">>"},
        {"Label1", "Country"}, {"Label2", "Map"}, {"Label3", "This tool was created by"},
        {"Label5", "Master server"}, {"CheckBox1", "VAC2 Proof"}, {"CheckBox2", "Linux only"},
        {"CheckBox3", "NOT empty"}, {"CheckBox4", "NOT full"}, {"CheckBox5", "Empty"},
        {"CheckBox6", "Whitelisted"}, {"Edit1", ""}, {"Edit2", "127.0.0.1:27010"},
    };
    for (const auto &[name, text] : texts)
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(text);
}

void TForm1Test::showsTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    TForm1 form;
    QWidget *widget = form.findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->property("text").toString(), text);
    if (auto *box = qobject_cast<QCheckBox *>(widget))
        QVERIFY(!box->isChecked());
}

void TForm1Test::startsInItsInitialState()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QCOMPARE(form.windowTitle(), u"Kestrano 1.02"_s);
    QCOMPARE(form.size(), QSize(409, 241));
    QCOMPARE(QApplication::focusWidget(), child<QPushButton>(form, "Button1"));
    auto *regions = child<QComboBox>(form, "ComboBox1");
    QCOMPARE(regions->currentText(), u"All world"_s);
    QCOMPARE(regions->currentIndex(), -1);
    QCOMPARE(regions->maxVisibleItems(), 8);
    QStringList items;
    for (int i = 0; i < regions->count(); ++i)
        items << regions->itemText(i);
    QCOMPARE(items, QStringList({u"USA East"_s, u"USA West"_s, u"South America"_s, u"Europe"_s,
                                 u"Asia"_s, u"Australia"_s, u"Middle East"_s, u"Africa"_s,
                                 u"All world"_s}));
    QVERIFY(child<QPlainTextEdit>(form, "Memo1")->toPlainText().isEmpty());
    QVERIFY(form.startupError().isEmpty());
}

void TForm1Test::tabWalksInKeyboardOrder()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QStringList order = {u"Button1"_s, u"Memo1"_s, u"Button2"_s, u"ComboBox1"_s,
                               u"CheckBox1"_s, u"Edit1"_s, u"CheckBox2"_s, u"CheckBox3"_s,
                               u"CheckBox4"_s, u"CheckBox5"_s, u"CheckBox6"_s, u"Button3"_s,
                               u"Edit2"_s, u"Button1"_s};
    QStringList visited = {QApplication::focusWidget()->objectName()};
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        // The region box's editor takes the focus on the box's behalf.
        visited << (focus->objectName().isEmpty() ? focus->parentWidget()->objectName()
                                                  : focus->objectName());
    }
    QCOMPARE(visited, order);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(child<QLineEdit>(form, "Edit2")->selectedText(), u"127.0.0.1:27010"_s);
}

void TForm1Test::enterPressesOnlyTheFocusedButton()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto *toggle = child<QPushButton>(form, "Button3");

    QTest::keyClick(child<QLineEdit>(form, "Edit1"), Qt::Key_Return);
    QCOMPARE(toggle->text(), u">>"_s);
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Return);
    QCOMPARE(toggle->text(), u"<<"_s);
}

void TForm1Test::completesRegionInListOrder_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("selected");
    QTest::newRow("first of several") << u"a"_s << u"Asia"_s << u"sia"_s;
    QTest::newRow("narrowed") << u"au"_s << u"Australia"_s << u"stralia"_s;
    QTest::newRow("the completed letter typed") << u"as"_s << u"Asia"_s << u"ia"_s;
    QTest::newRow("letter case ignored") << u"AF"_s << u"Africa"_s << u"rica"_s;
    QTest::newRow("spaces count") << u"usa w"_s << u"USA West"_s << u"est"_s;
    QTest::newRow("no item") << u"x"_s << u"x"_s << QString();
    QTest::newRow("backspace removes the completion") << u"eu\b"_s << u"Eu"_s << QString();
}

void TForm1Test::completesRegionInListOrder()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, selected);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto *regions = child<QComboBox>(form, "ComboBox1");
    regions->setFocus();
    regions->lineEdit()->selectAll();

    for (const QChar c : typed) {
        if (c == u'\b')
            QTest::keyClick(regions->lineEdit(), Qt::Key_Backspace);
        else
            QTest::keyClicks(regions->lineEdit(), QString(c));
    }

    QCOMPARE(regions->currentText(), shown);
    QCOMPARE(regions->lineEdit()->selectedText(), selected);
}

void TForm1Test::widthToggleCyclesThreeStates()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QList<QPair<QString, int>> states = {{u"<<"_s, 409}, {u">>"_s, 176}, {u"<<"_s, 409},
                                               {u">>"_s, 176}};
    const QPoint position = form.pos();
    for (const auto &[caption, width] : states) {
        press(form, "Button3");
        QCOMPARE(child<QPushButton>(form, "Button3")->text(), caption);
        QCOMPARE(form.width(), width);
        QCOMPARE(form.height(), 241);
        QCOMPARE(form.pos(), position);
    }
}

void TForm1Test::startSendsRequestAndListsReplies_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<QList<int>>("checked");
    QTest::addColumn<QString>("map");
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("initial selections") << u"All world"_s << QList<int>() << QString()
        << QByteArray("1\xFF" "0.0.0.0:0\0\0", 13);
    QTest::newRow("Europe, Linux only") << u"Europe"_s << QList<int>{2} << QString()
        << QByteArray("1\x03" "0.0.0.0:0\0\\linux\\1\0", 21);
    QTest::newRow("typed in capitals") << u"AUSTRALIA"_s << QList<int>{} << QString()
        << QByteArray("1\x05" "0.0.0.0:0\0\0", 13);
    QTest::newRow("every flag, ticked backwards, and a map")
        << u"Asia "_s << QList<int>{6, 5, 4, 3, 2, 1} << u" de_\\dust 2"_s
        << bytes("1\xFF" "0.0.0.0:0\0\\secure\\1\\map\\ de_\\dust 2\\linux\\1\\empty\\1"
                 "\\full\\1\\noplayers\\1\\white\\1\0");
}

void TForm1Test::startSendsRequestAndListsReplies()
{
    QFETCH(QString, region);
    QFETCH(QList<int>, checked);
    QFETCH(QString, map);
    QFETCH(QByteArray, request);
    TForm1 form;
    Master master;
    child<QComboBox>(form, "ComboBox1")->setEditText(region);
    for (int box : checked)
        child<QCheckBox>(form, qPrintable(u"CheckBox%1"_s.arg(box)))->setChecked(true);
    child<QLineEdit>(form, "Edit1")->setText(map);
    child<QLineEdit>(form, "Edit2")->setText(master.address());

    press(form, "Button1");
    const QNetworkDatagram received = master.request();
    QCOMPARE(received.data(), request);

    master.socket.writeDatagram(received.makeReply(
        ReplyHeader + QByteArray("\xC0\xA8\x01\x02\x69\x87" "\x00\x00\x00\x00\x00\x00" "\xFF", 13)));
    master.socket.writeDatagram(received.makeReply(ReplyHeader));
    master.socket.writeDatagram(received.makeReply(ReplyHeader + QByteArray("\x0A\x00\x00\xFF\x00\x50", 6)));
    QTRY_COMPARE(child<QPlainTextEdit>(form, "Memo1")->toPlainText(),
                 u"192.168.1.2:27015\n0.0.0.0:0\n10.0.0.255:80"_s);
}

void TForm1Test::addressTextDecidesWhereRequestGoes_data()
{
    QTest::addColumn<QString>("address"); // %1 stands for the master's port
    QTest::addColumn<bool>("sent");
    QTest::newRow("host and port") << u"127.0.0.1:%1"_s << true;
    QTest::newRow("localhost") << u"LocalHost:%1"_s << true;
    QTest::newRow("leading spaces") << u"127.0.0.1:  %1"_s << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("empty port") << u"127.0.0.1:"_s << false;
    QTest::newRow("trailing blank") << u"127.0.0.1:%1 "_s << false;
    QTest::newRow("second colon") << u"127.0.0.1:%1:1"_s << false;
    QTest::newRow("empty host") << u":%1"_s << false;
    QTest::newRow("beyond the port range") << u"127.0.0.1:65536"_s << false;
    QTest::newRow("unknown host") << u"no-such-host.invalid:%1"_s << false;
}

void TForm1Test::addressTextDecidesWhereRequestGoes()
{
    QFETCH(QString, address);
    QFETCH(bool, sent);
    TForm1 form;
    Master master;
    const QString text = address.contains(u"%1"_s) ? address.arg(master.socket.localPort()) : address;
    child<QLineEdit>(form, "Edit2")->setText(text);

    press(form, "Button1");

    QCOMPARE(master.request(sent ? 5000 : 200).isValid(), sent);
    QCOMPARE(child<QLineEdit>(form, "Edit2")->text(), text);
}

void TForm1Test::bareHostGoesToDefaultPort()
{
    Master master(27010);
    if (!master.bound)
        QSKIP("port 27010 is in use on this machine");
    TForm1 form;
    child<QLineEdit>(form, "Edit2")->setText(u"localhost"_s);

    press(form, "Button1");

    QCOMPARE(child<QLineEdit>(form, "Edit2")->text(), u"localhost:27010"_s);
    QVERIFY(master.request().isValid());
}

void TForm1Test::listsRepliesBelowTypedText()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    Master master;
    auto *memo = child<QPlainTextEdit>(form, "Memo1");
    memo->setFocus();
    QTest::keyClicks(memo, u"my notes"_s);
    child<QLineEdit>(form, "Edit2")->setText(master.address());

    press(form, "Button1");
    const QNetworkDatagram request = master.request();
    master.socket.writeDatagram(request.makeReply(ReplyHeader + QByteArray("\x01\x02\x03\x04\x00\x50", 6)));
    QTRY_COMPARE(memo->toPlainText(), u"my notes\n1.2.3.4:80"_s);
    master.socket.writeDatagram(request.makeReply(ReplyHeader + QByteArray("\x05\x06\x07\x08\x01\xBB", 6)));
    QTRY_COMPARE(memo->toPlainText(), u"my notes\n1.2.3.4:80\n5.6.7.8:443"_s);
}

void TForm1Test::ignoresSendersNotAsked()
{
    TForm1 form;
    Master master;
    Master stranger;
    child<QLineEdit>(form, "Edit2")->setText(master.address());

    press(form, "Button1");
    const QNetworkDatagram request = master.request();
    stranger.socket.writeDatagram(ReplyHeader + QByteArray("\x06\x06\x06\x06\x00\x06", 6),
                                  request.senderAddress(), request.senderPort());
    master.socket.writeDatagram(request.makeReply(ReplyHeader + QByteArray("\x01\x01\x01\x01\x00\x01", 6)));

    auto *memo = child<QPlainTextEdit>(form, "Memo1");
    QTRY_COMPARE(memo->toPlainText(), u"1.1.1.1:1"_s);
    QTest::qWait(100);
    QCOMPARE(memo->toPlainText(), u"1.1.1.1:1"_s);
}

void TForm1Test::listsEveryEntryOfABurstInOrder()
{
    TForm1 form;
    form.show();
    Master master;
    Master stranger;
    const QNetworkDatagram request = askMaster(form, master);

    std::string expected;
    std::string spoofed;
    for (int datagram = 0; datagram < 3000; ++datagram) {
        master.socket.writeDatagram(request.makeReply(burstReply(datagram, 10, expected)));
        if (datagram % 10 == 0)
            stranger.socket.writeDatagram(burstReply(datagram, 5, spoofed), request.senderAddress(),
                                          request.senderPort());
    }

    auto *memo = child<QPlainTextEdit>(form, "Memo1");
    QTRY_COMPARE_WITH_TIMEOUT(memo->blockCount(), 30000, 60000);
    expected.pop_back();
    QCOMPARE(memo->toPlainText(), QString::fromStdString(expected));
}

void TForm1Test::listsOnlyWholeEntriesOfTheMaster()
{
    TForm1 form;
    form.show();
    Master master;
    Master stranger;
    const QNetworkDatagram request = askMaster(form, master);

    // Random bytes of every length: from strangers up to one past the
    // largest datagram, from the master every short length, the lengths
    // around the largest, and oversized ones in between.
    QRandomGenerator random(1102);
    const auto noise = [&](int length) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        return bytes;
    };
    QList<int> lengths(601);
    std::iota(lengths.begin(), lengths.end(), 0);
    lengths << 16378 << 70000 << 16383 << 16384 << 16385 << 65507 << 7;
    std::string expected;
    for (int length : lengths) {
        const QByteArray reply = noise(length);
        master.socket.writeDatagram(request.makeReply(reply));
        if (length <= 16384)
            kestrano::appendReplyLines(expected, std::string_view(reply.constData(), reply.size()));
    }
    for (int length = 0; length <= 16385; ++length)
        stranger.socket.writeDatagram(noise(length), request.senderAddress(), request.senderPort());

    auto *memo = child<QPlainTextEdit>(form, "Memo1");
    expected.pop_back();
    const int lines = int(std::count(expected.begin(), expected.end(), '\n')) + 1;
    QTRY_COMPARE_WITH_TIMEOUT(memo->blockCount(), lines, 60000);
    QTest::qWait(200);
    QCOMPARE(memo->toPlainText(), QString::fromStdString(expected));
}

void TForm1Test::exitOrCloseDuringABurstEndsWithZero()
{
    for (int round = 0; round < 4; ++round) {
        auto form = std::make_unique<TForm1>();
        form->show();
        Master master;
        const QNetworkDatagram request = askMaster(*form, master);
        std::string lines;
        const QNetworkDatagram reply = request.makeReply(burstReply(round, 231, lines));
        QTimer::singleShot(0, form.get(), [&] {
            for (int datagram = 0; datagram < 2000; ++datagram)
                master.socket.writeDatagram(reply);
            QTimer::singleShot(5, form.get(), [&] {
                if (round % 2)
                    form->close();
                else
                    press(*form, "Button2");
            });
        });
        QCOMPARE(QApplication::exec(), 0);
        form.reset();
    }
}

void TForm1Test::exitAndCloseBoxEndWithZero_data()
{
    QTest::addColumn<bool>("exitButton");
    QTest::newRow("Exit") << true;
    QTest::newRow("close box") << false;
}

void TForm1Test::exitAndCloseBoxEndWithZero()
{
    QFETCH(bool, exitButton);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTimer::singleShot(0, &form, [&] {
        if (exitButton)
            press(form, "Button2");
        else
            form.close();
    });
    QTimer::singleShot(5000, [] { QApplication::exit(99); });
    QCOMPARE(QApplication::exec(), 0);
}

void TForm1Test::reportsEndpointFailure()
{
    // A new descriptor takes the lowest free number; below that limit none
    // is left, so the endpoint's socket cannot be created.
    const int lowestFree = dup(0);
    ::close(lowestFree);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowestFree);
    setrlimit(RLIMIT_NOFILE, &none);
    const TForm1 form;
    setrlimit(RLIMIT_NOFILE, &saved);

    QVERIFY(!form.startupError().isEmpty());
}

QTEST_MAIN(TForm1Test)
#include "TForm1Test.moc"
