/*
 * Tests the window TForm1 through Qt Test, with keys and clicks for the user and a UDP socket on
 * loopback for the master server. A network test puts the Master's address into Edit2, presses
 * Button1, takes the datagram that arrives and answers it with makeReply, which leads back to the
 * window's own socket. The lines in Memo1 are then compared with text built beside the reply.
 * Tests that send keys call showActive first, because keys go to the focused widget. The end of
 * the program during a host lookup is tested in a child process: this same executable, which main
 * recognises by its arguments.
 */
#include "KestranoVersion.h"
#include "ProgramEnd.h"
#include "Unit1.h"

#include "Reply.h"
#include "ServerEntry.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTest>
#include <QUdpSocket>

#include <atomic>
#include <chrono>
#include <thread>

#include <numeric>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// The hand-made replies start with these six bytes. Entries of six bytes follow: four of address,
// then the port with its high byte first, so 69 87 is 27015.
const QByteArray ReplyHeader("\xFF\xFF\xFF\xFF\x66\x0A", 6);

// A master on 127.0.0.1 that the test answers from.
struct Master
{
    // Port 0 lets the system pick a free port, so two masters in one test never collide; address()
    // tells which port it was.
    explicit Master(quint16 port = 0) : Master(QHostAddress(QHostAddress::LocalHost), port) {}
    // Binding a fixed port fails when another program holds it. Tests that ask for one look at
    // bound and skip themselves then.
    Master(const QHostAddress &address, quint16 port) { bound = socket.bind(address, port); }

    QString address() const { return u"%1:%2"_s.arg(socket.localAddress().toString()).arg(socket.localPort()); }

    // The next request, or a null datagram when none comes within waitMs.
    QNetworkDatagram request(int waitMs = 5000)
    {
        // A datagram that is already here is taken at once. The wait runs no event loop, so the
        // window handles none of its events meanwhile; startDoesNotWaitForTheHostLookup therefore
        // uses QTRY_VERIFY before it calls this.
        if (!socket.hasPendingDatagrams())
            socket.waitForReadyRead(waitMs);
        // With nothing pending this gives an invalid datagram whose data is empty, which is how a
        // test sees that no request was sent.
        return socket.receiveDatagram();
    }

    QUdpSocket socket;
    bool bound = false;
};

// All bytes of a literal, its zero bytes included.
template <std::size_t N>
QByteArray bytes(const char (&literal)[N])
{
    // N counts the zero that ends the literal, so one byte is left off: bytes("1\0") has N = 3 and
    // gives two bytes. A QByteArray made from the bare pointer would stop at the first zero.
    return QByteArray(literal, N - 1);
}

// Finds a component by its object name and its type together. A wrong name or type ends the whole
// run with a message, so callers use the result without a null check.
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
    // The reply and its expected text grow from the same entries. The text is appended to lines,
    // not put in its place, so one string can collect the entries of many datagrams in the order
    // they are sent.
    std::string bytes = ReplyHeader.toStdString();
    for (int k = 0; k < count; ++k) {
        const kestrano::ServerEntry entry{{10, std::uint8_t(datagram >> 8), std::uint8_t(datagram),
                                           std::uint8_t(k)}, std::uint16_t(datagram)};
        kestrano::appendEntryBytes(bytes, entry);
        // Each entry's text ends with a line break, the last one too. The list has none after its
        // last line, so callers drop it before they compare.
        kestrano::appendEntryText(lines, entry);
        lines += '\n';
    }
    return QByteArray::fromStdString(bytes);
}

// Keys go where a keyboard sends them: to the focused widget, through the
// application, so that every filter and the widgets' own handling run.
void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Needs an active window: without one the application has no focused widget to send to.
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

void type(const QString &text)
{
    // The focused widget is looked up once for the whole text, so this suits text that does not
    // move the focus on its way.
    QTest::keyClicks(QApplication::focusWidget(), text);
}

// The widget that has the focus, named as the window's components are: the
// region box's editor takes the focus on the box's behalf.
QString focusName()
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return QString();
    return focus->objectName().isEmpty() ? focus->parentWidget()->objectName() : focus->objectName();
}

// Moves the focus with Tab, as a user would, to the widget of that name.
void tabTo(const QString &name)
{
    // A full round has 13 stops, so 20 presses reach every stop from anywhere, and a name that is
    // not in the Tab order ends the loop instead of hanging the test. No key is pressed when the
    // focus is there already.
    for (int i = 0; i < 20 && focusName() != name; ++i)
        key(Qt::Key_Tab);
    // A failed comparison returns from this helper alone: the test is marked as failed, but its
    // next lines still run.
    QCOMPARE(focusName(), name);
}

// A host lookup that waits for the test's word, and tells when it is asked.
struct SlowLookup
{
    // The function keeps a pointer to this object, which must therefore outlive every lookup still
    // waiting in it. It reports the call before it blocks, so a test that has acquired asked knows
    // that the lookup is under way.
    HostLookup::Function function()
    {
        return [this](const QString &) {
            asked.release();
            answer.acquire();
            return QHostAddress(QHostAddress::LocalHost);
        };
    }

    QSemaphore asked;
    // One release lets one lookup finish; a test with two lookups pending has to release two.
    QSemaphore answer;
};

// The window under test. Before it goes, it waits until the compositor has
// shown its last frame: Qt 6.4 on Wayland may abort when it hides a window
// with a frame still pending. Elsewhere the wait ends at once.
class Form : public TForm1
{
public:
    ~Form() override
    {
        QWindow *window = windowHandle();
        // A form that was not shown has no native window, and one that was closed or hidden has no
        // frame to wait for.
        if (!window || !isVisible())
            return;
        // The filter has to be installed in this destructor: once it is over, the object is no
        // longer a Form, events would reach TForm1::eventFilter, and m_frameDone would be gone.
        window->installEventFilter(this);
        window->requestUpdate();
        // The wait ends after five seconds at the latest. A destructor has no test to return from,
        // so a frame that does not come is a warning and not a failure.
        if (!QTest::qWaitFor([this] { return m_frameDone; }))
            qWarning("the compositor did not show the window's last frame");
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The next update comes once the compositor is done with the frame
        // before; it is not painted, so that no new frame is pending.
        if (watched == windowHandle() && event->type() == QEvent::UpdateRequest) {
            // Returning true stops the event here, so the window does not paint. Passing it on
            // would queue the new frame that this wait is meant to avoid.
            m_frameDone = true;
            return true;
        }
        // Everything else takes the way it takes in a plain TForm1, so the subclass changes
        // nothing about how the window under test reacts.
        return TForm1::eventFilter(watched, event);
    }

private:
    bool m_frameDone = false;
};

// Shows the window with the keyboard's focus, as a click on it gives it;
// an X server without a window manager gives it none by itself. Waits for
// the application to say so: on Wayland, Qt's own wait for activation takes
// a shown window for an active one.
bool showActive(TForm1 &form)
{
    // The order counts: a window must be shown before it can be activated, and activation is a
    // request that the desktop answers later, hence the wait. Each wait has a limit of five
    // seconds; false means that keys sent now may go nowhere.
    form.show();
    form.activateWindow();
    return QTest::qWaitForWindowExposed(&form)
        && QTest::qWaitFor([&form] { return QApplication::activeWindow() == &form; });
}

// The click goes straight to the button, so it needs neither focus nor an active window. Several
// tests press "Start" on a form they have not shown at all.
void press(const TForm1 &form, const char *button)
{
    QTest::mouseClick(child<QPushButton>(form, button), Qt::LeftButton);
}

// Points the window at the master, presses "Start" and returns the request.
QNetworkDatagram askMaster(const TForm1 &form, Master &master)
{
    // The request returned carries the address and port it came from. Tests use these to reply,
    // and also to let a stranger send to the same socket.
    child<QLineEdit>(form, "Edit2")->setText(master.address());
    press(form, "Button1");
    return master.request();
}

} // namespace

// Qt Test runs a slot that has a _data partner once for each row. The class holds no fields, and
// the tests build their own forms, so rows and tests do not depend on what ran before them.
class TForm1Test : public QObject
{
    Q_OBJECT

private slots:
    void showsTexts_data();
    void showsTexts();
    void startsInItsInitialState();
    void tabWalksInKeyboardOrder();
    void enterPressesOnlyTheFocusedButton_data();
    void enterPressesOnlyTheFocusedButton();
    void fieldsSelectAllWhenTabbedInto_data();
    void fieldsSelectAllWhenTabbedInto();
    void tabLeavesTheList();
    void completesRegionInListOrder_data();
    void completesRegionInListOrder();
    void textsFitTheirControls();
    void namesControlsForScreenReaders_data();
    void namesControlsForScreenReaders();
    void copiesTheListAsPlainText_data();
    void copiesTheListAsPlainText();
    void widthToggleCyclesThreeStates();
    void startSendsRequestAndListsReplies_data();
    void startSendsRequestAndListsReplies();
    void listsWhatARealMasterSends();
    void addressTextDecidesWhereRequestGoes_data();
    void addressTextDecidesWhereRequestGoes();
    void bareHostGoesToDefaultPort();
    void startDoesNotWaitForTheHostLookup();
    void exitDuringAHostLookupEndsAtOnce_data();
    void exitDuringAHostLookupEndsAtOnce();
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
        {"Label5", "Master server"}, {"CheckBox1", "Secure only"}, {"CheckBox2", "Linux only"},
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
    Form form;
    QWidget *widget = form.findChild<QWidget *>(name);
    QVERIFY(widget);
    // Buttons, labels, check boxes and line edits all have a "text" property, so one generic read
    // serves every row without a cast to the widget's type.
    QCOMPARE(widget->property("text").toString(), text);
    if (auto *box = qobject_cast<QCheckBox *>(widget))
        QVERIFY(!box->isChecked());
}

void TForm1Test::startsInItsInitialState()
{
    Form form;
    QVERIFY(showActive(form));

    // "Kestrano 1.02" for 1.0.2.
    QCOMPARE(form.windowTitle(), u"Kestrano %1.%2%3"_s.arg(KESTRANO_VERSION_MAJOR).arg(KESTRANO_VERSION_MINOR)
                                     .arg(KESTRANO_VERSION_PATCH));
    QCOMPARE(form.size(), QSize(409, 241));
    QCOMPARE(QApplication::focusWidget(), child<QPushButton>(form, "Button1"));
    auto *regions = child<QComboBox>(form, "ComboBox1");
    QCOMPARE(regions->currentText(), u"All world"_s);
    // The text is "All world" but no item is selected: the index is -1, although an item with the
    // same text stands at position 8.
    QCOMPARE(regions->currentIndex(), -1);
    QCOMPARE(regions->maxVisibleItems(), 8);
    QStringList items;
    for (int i = 0; i < regions->count(); ++i)
        items << regions->itemText(i);
    // The order is part of the protocol: an item's position is the region byte of the request, so
    // Europe sends 3 and Australia 5. "All world", in the last place, sends 255 and not 8. Moving
    // or inserting an item changes what the others ask for.
    QCOMPARE(items, QStringList({u"USA East"_s, u"USA West"_s, u"South America"_s, u"Europe"_s,
                                 u"Asia"_s, u"Australia"_s, u"Middle East"_s, u"Africa"_s,
                                 u"All world"_s}));
    QVERIFY(child<QPlainTextEdit>(form, "Memo1")->toPlainText().isEmpty());
    QVERIFY(form.startupError().isEmpty());
}

void TForm1Test::tabWalksInKeyboardOrder()
{
    Form form;
    QVERIFY(showActive(form));
    // Button1 stands at both ends, so the 13 presses also prove that Tab wraps round from Edit2 to
    // the start.
    const QStringList order = {u"Button1"_s, u"Memo1"_s, u"Button2"_s, u"ComboBox1"_s,
                               u"CheckBox1"_s, u"Edit1"_s, u"CheckBox2"_s, u"CheckBox3"_s,
                               u"CheckBox4"_s, u"CheckBox5"_s, u"CheckBox6"_s, u"Button3"_s,
                               u"Edit2"_s, u"Button1"_s};
    QStringList visited = {focusName()};
    for (int i = 1; i < order.size(); ++i) {
        key(Qt::Key_Tab);
        visited << focusName();
    }
    QCOMPARE(visited, order);
    QStringList back = {focusName()};
    for (int i = 1; i < order.size(); ++i) {
        key(Qt::Key_Backtab);
        // Shift+Tab visits the stops in reverse. Putting each one in front turns the list round
        // again, so that it compares with the same order.
        back.prepend(focusName());
    }
    QCOMPARE(back, order);
}

void TForm1Test::enterPressesOnlyTheFocusedButton_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("enterKey");
    // Whether a request reaches the master, which tells if Button1 was pressed.
    QTest::addColumn<bool>("sent");
    // The caption of Button3 afterwards: "<<" means that the key pressed that button, ">>" that it
    // was left alone.
    QTest::addColumn<QString>("toggle");
    QTest::newRow("Return on Start") << u"Button1"_s << int(Qt::Key_Return) << true << u">>"_s;
    QTest::newRow("Enter on Start") << u"Button1"_s << int(Qt::Key_Enter) << true << u">>"_s;
    QTest::newRow("Return on >>") << u"Button3"_s << int(Qt::Key_Return) << false << u"<<"_s;
    QTest::newRow("Return in the map field") << u"Edit1"_s << int(Qt::Key_Return) << false << u">>"_s;
    QTest::newRow("Return in the address field") << u"Edit2"_s << int(Qt::Key_Return) << false << u">>"_s;
    QTest::newRow("Return in the region box") << u"ComboBox1"_s << int(Qt::Key_Return) << false << u">>"_s;
    QTest::newRow("Return on a check box") << u"CheckBox1"_s << int(Qt::Key_Return) << false << u">>"_s;
}

void TForm1Test::enterPressesOnlyTheFocusedButton()
{
    QFETCH(QString, focus);
    QFETCH(int, enterKey);
    QFETCH(bool, sent);
    QFETCH(QString, toggle);
    Form form;
    Master master;
    child<QLineEdit>(form, "Edit2")->setText(master.address());
    QVERIFY(showActive(form));

    // The address is set before the window is active, so that moving through the fields is done by
    // keys alone, as a user would do it.
    tabTo(focus);
    key(Qt::Key(enterKey));

    // Where a request is expected, the wait ends as soon as it arrives. Where none is, the whole
    // wait passes on each run, so it is kept to 200 ms.
    QCOMPARE(master.request(sent ? 5000 : 200).isValid(), sent);
    QCOMPARE(child<QPushButton>(form, "Button3")->text(), toggle);
    // A window that is still open shows that Enter did not set off "Exit" from another control.
    QCOMPARE(form.isVisible(), true);
}

void TForm1Test::fieldsSelectAllWhenTabbedInto_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("tabKey");
    QTest::newRow("map, Tab") << u"Edit1"_s << int(Qt::Key_Tab);
    QTest::newRow("map, Shift+Tab") << u"Edit1"_s << int(Qt::Key_Backtab);
    QTest::newRow("address, Tab") << u"Edit2"_s << int(Qt::Key_Tab);
    QTest::newRow("address, Shift+Tab") << u"Edit2"_s << int(Qt::Key_Backtab);
}

void TForm1Test::fieldsSelectAllWhenTabbedInto()
{
    QFETCH(QString, field);
    QFETCH(int, tabKey);
    Form form;
    auto *edit = child<QLineEdit>(form, qPrintable(field));
    edit->setText(u"old_mill"_s);
    // Leaves the cursor inside the text with nothing selected, so a full selection found later can
    // come only from the focus arriving by key.
    edit->setCursorPosition(3);
    QVERIFY(showActive(form));

    // Does what tabTo does, but in either direction. From Button1, Edit1 is 5 stops forward or 8
    // back, and Edit2 is 12 forward or 1 back, all within the limit of 20.
    for (int i = 0; i < 20 && focusName() != field; ++i)
        key(Qt::Key(tabKey));
    QCOMPARE(focusName(), field);
    QCOMPARE(edit->selectedText(), u"old_mill"_s);
    // Typing replaces what is selected, so the old text must be gone entirely, with no letter of
    // it left before or after the new one.
    type(u"harbor"_s);
    QCOMPARE(edit->text(), u"harbor"_s);
}

void TForm1Test::tabLeavesTheList()
{
    Form form;
    QVERIFY(showActive(form));
    tabTo(u"Memo1"_s);
    type(u"notes"_s);

    // A QPlainTextEdit takes Tab as a character unless told otherwise. Here the key must move the
    // focus and leave "notes" without a tab at its end.
    key(Qt::Key_Tab);

    QCOMPARE(focusName(), u"Button2"_s);
    QCOMPARE(child<QPlainTextEdit>(form, "Memo1")->toPlainText(), u"notes"_s);
}

void TForm1Test::completesRegionInListOrder_data()
{
    // In typed, \b stands for Backspace and \x7f for Delete.
    QTest::addColumn<QString>("typed");
    // shown is the box's whole text and selected the part that completion added to what was typed.
    // region is the byte that "Start" then sends, with 255 for text that matches no item in full.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("region");
    // Asia, Australia and Africa all begin with "a". The first in list order wins, not the first
    // by alphabet, which would be Africa.
    QTest::newRow("first of several") << u"a"_s << u"Asia"_s << u"sia"_s << 4;
    QTest::newRow("narrowed") << u"au"_s << u"Australia"_s << u"stralia"_s << 5;
    // After "a" the box shows "Asia" with "sia" selected. The "s" overwrites that selection, and
    // "As" is completed anew, which leaves "ia" selected.
    QTest::newRow("the completed letter typed") << u"as"_s << u"Asia"_s << u"ia"_s << 4;
    // The completed text takes the item's own letters, so "AF" is shown as "Africa" and not as
    // "AFrica".
    QTest::newRow("letter case ignored") << u"AF"_s << u"Africa"_s << u"rica"_s << 7;
    QTest::newRow("spaces count") << u"usa w"_s << u"USA West"_s << u"est"_s << 1;
    QTest::newRow("typed over the completion") << u"Eur"_s << u"Europe"_s << u"ope"_s << 3;
    QTest::newRow("no item") << u"x"_s << u"x"_s << QString() << 255;
    // After "Eu" the box shows "Europe" with "rope" selected. Backspace deletes just that
    // selection, and "Eu" must not be completed again, or the user could never get rid of the
    // completion. "Eu" is no region, so 255 is sent.
    QTest::newRow("Backspace removes the completion") << u"Eu\b"_s << u"Eu"_s << QString() << 255;
    QTest::newRow("Delete removes the completion") << u"Eu\x7f"_s << u"Eu"_s << QString() << 255;
    // "Eux" matches nothing, so there is no selection and Backspace removes the "x". The remaining
    // "Eu" would match Europe, but a deletion does not complete.
    QTest::newRow("Backspace after no item") << u"Eux\b"_s << u"Eu"_s << QString() << 255;
    QTest::newRow("Backspace twice") << u"Eu\b\b"_s << u"E"_s << QString() << 255;
    // Deleting switches completion off for that one key: the next letter gives "Eur" and completes
    // to "Europe".
    QTest::newRow("typing after Backspace completes") << u"Eu\br"_s << u"Europe"_s << u"ope"_s << 3;
}

void TForm1Test::completesRegionInListOrder()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, selected);
    QFETCH(int, region);
    Form form;
    Master master;
    child<QLineEdit>(form, "Edit2")->setText(master.address());
    QVERIFY(showActive(form));
    auto *regions = child<QComboBox>(form, "ComboBox1");
    tabTo(u"ComboBox1"_s);
    // Tabbing in selects the initial text, so the first key typed below replaces "All world"
    // instead of adding to it.
    QCOMPARE(regions->lineEdit()->selectedText(), u"All world"_s);

    // Keys go one at a time because each letter may be completed, and the next one then acts on
    // the selection this leaves.
    for (const QChar c : typed) {
        if (c == u'\b')
            key(Qt::Key_Backspace);
        else if (c == u'\x7f')
            key(Qt::Key_Delete);
        else
            type(QString(c));
    }

    QCOMPARE(regions->currentText(), shown);
    QCOMPARE(regions->lineEdit()->selectedText(), selected);
    press(form, "Button1");
    // Byte 0 of a request is its type and byte 1 the region. Both sides are compared as char, so
    // 255 matches whether or not char has a sign.
    QCOMPARE(master.request().data().at(1), char(region));
}

void TForm1Test::textsFitTheirControls()
{
    Form form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The window's own font, or the one it carries; never the system's pick.
    QVERIFY2(QStringList({u"MS Sans Serif"_s, u"Liberation Sans"_s}).contains(QFontInfo(form.font()).family()),
             qPrintable(QFontInfo(form.font()).family()));
    // Each text against the room its control leaves for text, as the style lays it out.
    const auto check = [](QWidget *widget, const QString &text, int room) {
        // Measured with the widget's own font and for the device it is drawn on. A text too wide
        // returns from this lambda alone, so the loops below go on and report the other controls
        // as well.
        const int width = QFontMetrics(widget->font(), widget).horizontalAdvance(text);
        QVERIFY2(width <= room, qPrintable(u"%1: \"%2\" is %3 px wide, room for %4 px (%5)"_s
                                               .arg(widget->objectName(), text).arg(width).arg(room)
                                               .arg(QFontInfo(widget->font()).family())));
    };
    for (QLabel *label : form.findChildren<QLabel *>())
        check(label, label->text(), label->contentsRect().width());
    for (QCheckBox *box : form.findChildren<QCheckBox *>()) {
        QStyleOptionButton option;
        option.initFrom(box);
        // The style reckons the room from an option like the one the widget paints with. initFrom
        // fills in the general state, such as size and font, but not the text, which is set by
        // hand here and below.
        option.text = box->text();
        check(box, box->text(), box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width());
    }
    for (QPushButton *button : form.findChildren<QPushButton *>()) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = u"<<"_s;
        const int room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        check(button, button->text(), room);
        // Button3 changes its caption to "<<" when pressed, so the text that is not shown at the
        // start must fit too. The check is made for every button, which costs nothing.
        check(button, option.text, room);
    }
    // A line edit keeps a margin of 2 px on either side of its text.
    constexpr int EditMargins = 4;
    auto *address = child<QLineEdit>(form, "Edit2");
    QStyleOptionFrame frame;
    frame.initFrom(address);
    // The frame's width is not part of what initFrom copies. Without it the style would not take
    // the frame off the room for the text.
    frame.lineWidth = address->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, address);
    check(address, address->text(),
          address->style()->subElementRect(QStyle::SE_LineEditContents, &frame, address).width() - EditMargins);
    auto *regions = child<QComboBox>(form, "ComboBox1");
    QStyleOptionComboBox combo;
    combo.initFrom(regions);
    // An editable box has a different place for its text than one that is not, and initFrom does
    // not set this.
    combo.editable = true;
    const int room = regions->style()->subControlRect(QStyle::CC_ComboBox, &combo,
                                                      QStyle::SC_ComboBoxEditField, regions).width()
        - EditMargins;
    // Every item is measured, not just the text shown at the start, since any of them can be
    // chosen into the same field.
    for (int i = 0; i < regions->count(); ++i)
        check(regions, regions->itemText(i), room);
}

void TForm1Test::namesControlsForScreenReaders_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::newRow("region box") << u"ComboBox1"_s << u"Country"_s << u"Label1"_s;
    QTest::newRow("map field") << u"Edit1"_s << u"Map"_s << u"Label2"_s;
    QTest::newRow("address field") << u"Edit2"_s << u"Master server"_s << u"Label5"_s;
    // The list has no label beside it, so its name has to be set on the control itself; the empty
    // label column makes the test check the name alone.
    QTest::newRow("results list") << u"Memo1"_s << u"Servers"_s << QString();
}

void TForm1Test::namesControlsForScreenReaders()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QString, label);
    Form form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *widget = form.findChild<QWidget *>(control);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);

    if (label.isEmpty()) {
        QCOMPARE(accessible->text(QAccessible::Name), name);
        return;
    }
    // A line edit takes its name from its label; a combo box is named by its
    // text and points to its label.
    if (!qobject_cast<QComboBox *>(widget))
        QCOMPARE(accessible->text(QAccessible::Name), name);
    // Asks which objects label this control. The link is what a screen reader follows, so a label
    // that merely stands beside the control would not pass.
    const auto relations = accessible->relations(QAccessible::Label);
    QCOMPARE(relations.size(), 1);
    // Compares the object, not just its text, so the relation must lead to the very label in the
    // window.
    QCOMPARE(relations.first().first->object(), form.findChild<QLabel *>(label));
    QCOMPARE(relations.first().first->text(QAccessible::Name), name);
}

void TForm1Test::copiesTheListAsPlainText_data()
{
    QTest::addColumn<QList<int>>("keys"); // key codes, Shift or Ctrl added by the next column
    QTest::addColumn<QList<int>>("modifiers");
    QTest::addColumn<int>("firstLine");
    QTest::addColumn<int>("lines"); // -1: to the end, with no line break after the last
    QTest::newRow("everything") << QList<int>{Qt::Key_A} << QList<int>{Qt::ControlModifier} << 0 << -1;
    QTest::newRow("two lines") << QList<int>{Qt::Key_Home, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}
        << QList<int>{Qt::ControlModifier, Qt::NoModifier, Qt::ShiftModifier, Qt::ShiftModifier} << 1 << 2;
}

void TForm1Test::copiesTheListAsPlainText()
{
    QFETCH(QList<int>, keys);
    QFETCH(QList<int>, modifiers);
    QFETCH(int, firstLine);
    QFETCH(int, lines);
    Form form;
    QVERIFY(showActive(form));
    Master master;
    const QNetworkDatagram request = askMaster(form, master);
    std::string listed;
    // 231 entries make a datagram of 6 + 231 * 6 = 1392 bytes.
    master.socket.writeDatagram(request.makeReply(burstReply(1, 231, listed)));
    auto *memo = child<QPlainTextEdit>(form, "Memo1");
    // Exactly 231 blocks also shows that there is no line break after the last entry, which would
    // make an empty block 232. The copy has to wait for this, or it would take part of the list.
    QTRY_COMPARE(memo->blockCount(), 231);
    tabTo(u"Memo1"_s);

    for (int i = 0; i < keys.size(); ++i)
        key(Qt::Key(keys[i]), Qt::KeyboardModifiers(modifiers[i]));
    key(Qt::Key_C, Qt::ControlModifier);

    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    QVERIFY(copied);
    // Plain text only, under the names the platform gives it (Wayland adds
    // text/plain;charset=utf-8).
    const QStringList formats = copied->formats();
    QVERIFY2(formats.contains(u"text/plain"_s), qPrintable(formats.join(u", "_s)));
    for (const QString &format : formats)
        QVERIFY2(format.startsWith(u"text/plain"_s), qPrintable(format));
    QStringList all = QString::fromStdString(listed).split(u'\n');
    // The collected text ends with a line break, so split leaves an empty string at the end, which
    // is no line of the list.
    all.removeLast();
    const QString expected = lines < 0 ? all.join(u'\n') : all.mid(firstLine, lines).join(u'\n') + u'\n';
    QCOMPARE(copied->text(), expected);
}

void TForm1Test::widthToggleCyclesThreeStates()
{
    Form form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The window starts at 409 px with ">>". The first press changes the caption alone, the second
    // narrows the window to 176 px, and the third widens it again with "<<". From then on presses
    // alternate between the last two states, so the starting one does not return.
    const QList<QPair<QString, int>> states = {{u"<<"_s, 409}, {u">>"_s, 176}, {u"<<"_s, 409},
                                               {u">>"_s, 176}};
    const QPoint position = form.pos();
    for (const auto &[caption, width] : states) {
        press(form, "Button3");
        QCOMPARE(child<QPushButton>(form, "Button3")->text(), caption);
        QCOMPARE(form.width(), width);
        QCOMPARE(form.height(), 241);
        // Changing the width must keep the top left corner where it is.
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
    // The filter \linux\1 adds 8 bytes to the 13. Europe is item 3 of the region box, hence \x03.
    QTest::newRow("Europe, Linux only") << u"Europe"_s << QList<int>{2} << QString()
        << QByteArray("1\x03" "0.0.0.0:0\0\\linux\\1\0", 21);
    // Letter case does not matter to the region sent: the text matches item 5, though it is put in
    // whole and not typed.
    QTest::newRow("typed in capitals") << u"AUSTRALIA"_s << QList<int>{} << QString()
        << QByteArray("1\x05" "0.0.0.0:0\0\0", 13);
    // The filter's parts keep a fixed order, whatever the order of ticking. "Asia " with a blank
    // at its end is no item, so the region is 255. The map goes out as it stands, with its leading
    // blank and its backslash.
    QTest::newRow("every flag, ticked backwards, and a map")
        << u"Asia "_s << QList<int>{6, 5, 4, 3, 2, 1} << u" old_\\mill 2"_s
        << bytes("1\xFF" "0.0.0.0:0\0\\secure\\1\\map\\ old_\\mill 2\\linux\\1\\empty\\1"
                 "\\full\\1\\noplayers\\1\\white\\1\0");
}

void TForm1Test::startSendsRequestAndListsReplies()
{
    QFETCH(QString, region);
    QFETCH(QList<int>, checked);
    QFETCH(QString, map);
    QFETCH(QByteArray, request);
    Form form;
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
    // A header without entries must add nothing, not even an empty line between the replies around
    // it.
    master.socket.writeDatagram(received.makeReply(ReplyHeader));
    master.socket.writeDatagram(received.makeReply(ReplyHeader + QByteArray("\x0A\x00\x00\xFF\x00\x50", 6)));
    QTRY_COMPARE(child<QPlainTextEdit>(form, "Memo1")->toPlainText(),
                 u"192.168.1.2:27015\n0.0.0.0:0\n10.0.0.255:80"_s);
}

void TForm1Test::listsWhatARealMasterSends()
{
    // Run where a kestrano-master serves (the Windows build's script runs it
    // under Wine against one on Linux): Start lists what kestrano-query
    // printed for one request to the same master.
    const QString master = qEnvironmentVariable("KESTRANO_TEST_MASTER");
    if (master.isEmpty())
        QSKIP("set KESTRANO_TEST_MASTER=ADDR:PORT and KESTRANO_TEST_EXPECTED=FILE to run it");
    QFile expected(qEnvironmentVariable("KESTRANO_TEST_EXPECTED"));
    QVERIFY(expected.open(QIODevice::ReadOnly | QIODevice::Text));
    // The file ends with a line break that the list does not have.
    const QString lines = QString::fromLatin1(expected.readAll()).trimmed();
    // An empty file would match the list before any reply had come, and the test would prove
    // nothing.
    QVERIFY(!lines.isEmpty());
    Form form;
    form.show();
    child<QLineEdit>(form, "Edit2")->setText(master);
    press(form, "Button1");
    QTRY_COMPARE_WITH_TIMEOUT(child<QPlainTextEdit>(form, "Memo1")->toPlainText(), lines, 30000);
}

void TForm1Test::addressTextDecidesWhereRequestGoes_data()
{
    QTest::addColumn<QString>("address"); // %1 stands for the master's port
    // Each row's master listens where a request would land if the window sent one, so a text that
    // should be refused is caught if it is not.
    QTest::addColumn<QString>("master"); // where the master listens: where the system reads the text to be
    QTest::addColumn<int>("masterPort"); // 0: a free one
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("shown"); // Edit2 after the press; empty: as typed
    const QString local = u"127.0.0.1"_s;
    QTest::newRow("host and port") << u"127.0.0.1:%1"_s << local << 0 << true << QString();
    QTest::newRow("localhost") << u"LocalHost:%1"_s << local << 0 << true << QString();
    // Blanks before the port's digits are accepted, while the row "trailing blank" shows that one
    // after them is not.
    QTest::newRow("leading spaces") << u"127.0.0.1:  %1"_s << local << 0 << true << QString();
    QTest::newRow("another loopback address") << u"127.0.0.8:%1"_s << u"127.0.0.8"_s << 0 << true << QString();
    QTest::newRow("empty") << QString() << local << 0 << false << QString();
    QTest::newRow("empty port") << u"127.0.0.1:"_s << local << 0 << false << QString();
    QTest::newRow("trailing blank") << u"127.0.0.1:%1 "_s << local << 0 << false << QString();
    QTest::newRow("second colon") << u"127.0.0.1:%1:1"_s << local << 0 << false << QString();
    QTest::newRow("empty host") << u":%1"_s << local << 0 << false << QString();
    // One above 65535, the highest port. Cut to 16 bits it would become 0.
    QTest::newRow("beyond the port range") << u"127.0.0.1:65536"_s << local << 0 << false << QString();
    // Names under .invalid are reserved never to exist, so the lookup fails on every network.
    QTest::newRow("unknown host") << u"no-such-host.invalid:%1"_s << local << 0 << false << QString();
    // Numbers that the system reads as an address of this machine, though no
    // one wrote it: shorthands, one number, hexadecimal, and octal by a
    // leading zero. Each master listens where the system would send.
    QTest::newRow("two parts") << u"127.1:%1"_s << local << 0 << false << QString();
    // 2130706433 is 127 * 16777216 + 1, which the system reads as 127.0.0.1.
    QTest::newRow("one number") << u"2130706433:%1"_s << local << 0 << false << QString();
    QTest::newRow("hexadecimal") << u"0x7f000001:%1"_s << local << 0 << false << QString();
    QTest::newRow("a leading zero") << u"127.0.0.01:%1"_s << local << 0 << false << QString();
    QTest::newRow("octal") << u"0177.0.0.1:%1"_s << local << 0 << false << QString();
    QTest::newRow("a leading zero, octal 010 is 8") << u"127.0.0.010:%1"_s << u"127.0.0.8"_s << 0 << false
                                                    << QString();
    // Without a port the default is added, and shown, but still nothing goes.
    // These name 127.0.0.8, where no master of this machine's listens on 27010.
    const QString other = u"127.0.0.8"_s;
    // 2130706440 is 127 * 16777216 + 8, thus 127.0.0.8. The field gets ":27010" although the host
    // is then refused, so the text shown and the sending are checked apart.
    QTest::newRow("one number alone, as a port typed alone") << u"2130706440"_s << other << 27010 << false
                                                            << u"2130706440:27010"_s;
    QTest::newRow("two parts, no port") << u"127.8"_s << other << 27010 << false << u"127.8:27010"_s;
    QTest::newRow("octal, no port") << u"127.0.0.010"_s << other << 27010 << false << u"127.0.0.010:27010"_s;
}

// Whether a press sent anything is told by the next: a request that differs
// (Linux only) sent to the same master must be the first datagram it gets.
void TForm1Test::addressTextDecidesWhereRequestGoes()
{
    QFETCH(QString, address);
    QFETCH(QString, master);
    QFETCH(int, masterPort);
    QFETCH(bool, sent);
    QFETCH(QString, shown);
    Master peer{QHostAddress(master), quint16(masterPort)};
    // The rows with port 27010 cannot pick another one, and another program may hold it.
    if (!peer.bound)
        QSKIP(qPrintable(u"%1:%2 is in use on this machine"_s.arg(master).arg(masterPort)));
    Form form;
    const QString text = address.contains(u"%1"_s) ? address.arg(peer.socket.localPort()) : address;
    child<QLineEdit>(form, "Edit2")->setText(text);

    press(form, "Button1");
    // An empty shown stands for a text that the press leaves as it was typed.
    QCOMPARE(child<QLineEdit>(form, "Edit2")->text(), shown.isEmpty() ? text : shown);
    child<QCheckBox>(form, "CheckBox2")->setChecked(true);
    // The second press uses the plain address and port of the same master, which is sure to get
    // through whatever the row's text was.
    child<QLineEdit>(form, "Edit2")->setText(u"%1:%2"_s.arg(master).arg(peer.socket.localPort()));
    press(form, "Button1");

    const QByteArray plain("1\xFF" "0.0.0.0:0\0\0", 13);
    const QByteArray linuxOnly("1\xFF" "0.0.0.0:0\0\\linux\\1\0", 21);
    if (sent)
        QCOMPARE(peer.request().data(), plain);
    // If the first press should have sent nothing, this must be the first datagram to arrive. A
    // wrongly sent request would stand before it and differ by its empty filter, so the test needs
    // no waiting time to prove a silence.
    QCOMPARE(peer.request().data(), linuxOnly);
    QVERIFY(!peer.socket.hasPendingDatagrams());
}

void TForm1Test::bareHostGoesToDefaultPort()
{
    Master master(27010);
    if (!master.bound)
        QSKIP("port 27010 is in use on this machine");
    Form form;
    child<QLineEdit>(form, "Edit2")->setText(u"localhost"_s);

    press(form, "Button1");

    // The default port is written into the field, so the user sees where the request went.
    QCOMPARE(child<QLineEdit>(form, "Edit2")->text(), u"localhost:27010"_s);
    QVERIFY(master.request().isValid());
}

void TForm1Test::startDoesNotWaitForTheHostLookup()
{
    Form form;
    SlowLookup lookup;
    // Replaces the lookup of this form's server component, so no real name service is asked and
    // the test decides when the answer comes.
    child<TIdUDPServer>(form, "IdUDPServer1")->setHostLookup(lookup.function());
    Master master;
    child<QLineEdit>(form, "Edit2")->setText(u"master.slow.test:%1"_s.arg(master.socket.localPort()));

    press(form, "Button1");
    // This blocks the window's own thread, so the lookup can report itself only from another one.
    QVERIFY(lookup.asked.tryAcquire(1, 5000));
    // The window goes on while its lookup is pending: a second press, with
    // other selections, asks for its own request.
    child<QCheckBox>(form, "CheckBox2")->setChecked(true);
    press(form, "Button1");
    QVERIFY(lookup.asked.tryAcquire(1, 5000));
    // Ticked after both presses and while both lookups are pending. Neither request below holds
    // \secure\1, which shows that the selections are taken at the press and not when the address
    // is known.
    child<QCheckBox>(form, "CheckBox1")->setChecked(true);
    // No lookup has been answered yet, so there is no address a request could go to.
    QVERIFY(!master.socket.waitForReadyRead(100));

    lookup.answer.release(2);
    // Runs the event loop while it waits, so the request can also go out by way of the window's
    // events, which master.request() alone would hold up.
    QTRY_VERIFY(master.socket.hasPendingDatagrams());
    QList<QByteArray> requests = {master.request().data()};
    QTRY_VERIFY(master.socket.hasPendingDatagrams());
    requests << master.request().data();
    // The two lookups may finish in either order, so the requests are compared sorted. They differ
    // first after the zero that follows the address, where a zero byte sorts before the backslash
    // of \linux.
    std::sort(requests.begin(), requests.end());
    QCOMPARE(requests, QList<QByteArray>({QByteArray("1\xFF" "0.0.0.0:0\0\0", 13),
                                          QByteArray("1\xFF" "0.0.0.0:0\0\\linux\\1\0", 21)}));
}

void TForm1Test::exitDuringAHostLookupEndsAtOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Exit") << u"exit"_s;
    QTest::newRow("close box") << u"close"_s;
}

// The lookup in the child never answers: the program must end without it.
void TForm1Test::exitDuringAHostLookupEndsAtOnce()
{
    QFETCH(QString, how);
    QProcess program;
    // Text: Windows ends the child's lines with "\r\n".
    program.start(QCoreApplication::applicationFilePath(), {u"--end-during-lookup"_s, how},
                  QIODevice::ReadOnly | QIODevice::Text);
    QVERIFY(program.waitForFinished(30000));
    // A crash or an abort also ends the process; this tells such an end apart from a real exit
    // with a code.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The line shows that the child got as far as the pending lookup before it ended.
    QCOMPARE(program.readAllStandardOutput(), QByteArray("lookup pending\n"));
}

void TForm1Test::listsRepliesBelowTypedText()
{
    Form form;
    QVERIFY(showActive(form));
    Master master;
    auto *memo = child<QPlainTextEdit>(form, "Memo1");
    memo->setFocus();
    QTest::keyClicks(memo, u"my notes"_s);
    child<QLineEdit>(form, "Edit2")->setText(master.address());

    press(form, "Button1");
    const QNetworkDatagram request = master.request();
    master.socket.writeDatagram(request.makeReply(ReplyHeader + QByteArray("\x01\x02\x03\x04\x00\x50", 6)));
    // The typed text has no line break at its end, so the window must start a new line before the
    // first entry instead of writing on behind "my notes".
    QTRY_COMPARE(memo->toPlainText(), u"my notes\n1.2.3.4:80"_s);
    master.socket.writeDatagram(request.makeReply(ReplyHeader + QByteArray("\x05\x06\x07\x08\x01\xBB", 6)));
    // The second reply continues below the first, with no empty line between them.
    QTRY_COMPARE(memo->toPlainText(), u"my notes\n1.2.3.4:80\n5.6.7.8:443"_s);
}

void TForm1Test::ignoresSendersNotAsked()
{
    Form form;
    Master master;
    Master stranger;
    child<QLineEdit>(form, "Edit2")->setText(master.address());

    press(form, "Button1");
    const QNetworkDatagram request = master.request();
    // Sent to the window's real address and port, so nothing but the sender tells it from a reply
    // of the master. It goes out before the genuine one, which gives it every chance to be listed
    // first.
    stranger.socket.writeDatagram(ReplyHeader + QByteArray("\x06\x06\x06\x06\x00\x06", 6),
                                  request.senderAddress(), request.senderPort());
    master.socket.writeDatagram(request.makeReply(ReplyHeader + QByteArray("\x01\x01\x01\x01\x00\x01", 6)));

    auto *memo = child<QPlainTextEdit>(form, "Memo1");
    QTRY_COMPARE(memo->toPlainText(), u"1.1.1.1:1"_s);
    // Leaves time for the stranger's entry to appear late; a check made at once could miss it.
    QTest::qWait(100);
    QCOMPARE(memo->toPlainText(), u"1.1.1.1:1"_s);
}

void TForm1Test::listsEveryEntryOfABurstInOrder()
{
    Form form;
    form.show();
    Master master;
    Master stranger;
    const QNetworkDatagram request = askMaster(form, master);

    std::string expected;
    std::string spoofed;
    for (int datagram = 0; datagram < 3000; ++datagram) {
        // 3000 datagrams of 10 entries are sent without a pause, and the window's event loop does
        // not run until the loop is over. The window must still lose none and keep their order.
        master.socket.writeDatagram(request.makeReply(burstReply(datagram, 10, expected)));
        // 300 of the datagrams are followed by one from a stranger, in the same form but not asked
        // for. Their text in spoofed is not compared with anything: burstReply needs a string to
        // write to.
        if (datagram % 10 == 0)
            stranger.socket.writeDatagram(burstReply(datagram, 5, spoofed), request.senderAddress(),
                                          request.senderPort());
    }

    auto *memo = child<QPlainTextEdit>(form, "Memo1");
    // Waits for the number of lines first, which is cheap to ask for again and again; the long
    // text is compared once afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(memo->blockCount(), 30000, 60000);
    expected.pop_back();
    QCOMPARE(memo->toPlainText(), QString::fromStdString(expected));
}

void TForm1Test::listsOnlyWholeEntriesOfTheMaster()
{
    Form form;
    form.show();
    Master master;
    Master stranger;
    const QNetworkDatagram request = askMaster(form, master);

    // Random bytes of every length: from strangers up to one past the
    // largest datagram, from the master every short length, the lengths
    // around the largest, and oversized ones in between.
    QRandomGenerator random(1102);
    // The generator starts from a fixed seed, so every run sends the same bytes and a failure can
    // be repeated.
    const auto noise = [&](int length) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        return bytes;
    };
    // Lengths 0 to 600, so replies end at every possible place within an entry, and an empty
    // datagram is among them.
    QList<int> lengths(601);
    std::iota(lengths.begin(), lengths.end(), 0);
    // 16384 is the longest reply that counts, tried with its neighbours on both sides. 65507 bytes
    // is the most a UDP datagram over IPv4 carries, so 70000 cannot be sent at all. The 7 at the
    // end shows that a short reply is still handled after the oversized ones.
    lengths << 16378 << 70000 << 16383 << 16384 << 16385 << 65507 << 7;
    std::string expected;
    for (int length : lengths) {
        const QByteArray reply = noise(length);
        master.socket.writeDatagram(request.makeReply(reply));
        // A longer reply must be dropped whole, not listed up to the limit, so it adds nothing to
        // the expected text. The lines come from the shared function appendReplyLines; what is
        // tested here is which replies reach the list, and in what order.
        if (length <= 16384)
            kestrano::appendReplyLines(expected, std::string_view(reply.constData(), reply.size()));
    }
    for (int length = 0; length <= 16385; ++length)
        stranger.socket.writeDatagram(noise(length), request.senderAddress(), request.senderPort());

    auto *memo = child<QPlainTextEdit>(form, "Memo1");
    expected.pop_back();
    // The last line break has just been removed, so there is one line more than there are breaks.
    const int lines = int(std::count(expected.begin(), expected.end(), '\n')) + 1;
    QTRY_COMPARE_WITH_TIMEOUT(memo->blockCount(), lines, 60000);
    // Gives surplus lines, from strangers or oversized replies, time to appear before the final
    // comparison.
    QTest::qWait(200);
    QCOMPARE(memo->toPlainText(), QString::fromStdString(expected));
}

void TForm1Test::exitOrCloseDuringABurstEndsWithZero()
{
    // Even rounds end by "Exit", odd ones by the close box, two of each.
    for (int round = 0; round < 4; ++round) {
        auto form = std::make_unique<Form>();
        form->show();
        Master master;
        const QNetworkDatagram request = askMaster(*form, master);
        std::string lines;
        const QNetworkDatagram reply = request.makeReply(burstReply(round, 231, lines));
        // Started from a timer so that the burst falls within exec(). Five milliseconds after it
        // the window is ended, with replies probably still waiting. The lambdas hold references to
        // locals of this round, which stay alive because exec() returns before the round is over.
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
        // The form goes first, while the master's socket is still open. Left to the end of the
        // round it would go last, since it was declared first.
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
    Form form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The loop must be running before the window ends it: an exit asked for before exec() has no
    // effect.
    QTimer::singleShot(0, &form, [&] {
        if (exitButton)
            press(form, "Button2");
        else
            form.close();
    });
    // If the window does not end the loop, this does so after five seconds with a code that fails
    // the comparison, so the test cannot hang.
    QTimer::singleShot(5000, [] { QApplication::exit(99); });
    QCOMPARE(QApplication::exec(), 0);
}

void TForm1Test::reportsEndpointFailure()
{
#ifndef Q_OS_UNIX
    QSKIP("the endpoint is made to fail through the descriptor limit, which is Unix's");
#else
    // A new descriptor takes the lowest free number; below that limit none
    // is left, so the endpoint's socket cannot be created.
    const int lowestFree = dup(0);
    ::close(lowestFree);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit none = saved;
    // The limit is one above the highest number allowed: with 0 to 11 in use, lowestFree is 12 and
    // a limit of 12 refuses the next descriptor. Lowering the soft limit alone leaves the hard
    // one, so the process may raise it again.
    none.rlim_cur = rlim_t(lowestFree);
    setrlimit(RLIMIT_NOFILE, &none);
    const TForm1 form;
    // Restored before the check, which returns from the test when it fails; otherwise whatever
    // runs later would be left without descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);

    QVERIFY(!form.startupError().isEmpty());
#endif
}

// Set by the child's lookup, which never answers.
std::atomic<bool> childLookupAsked = false;

// The child of exitDuringAHostLookupEndsAtOnce: presses "Start" for a host
// whose lookup never answers, then ends the program as `how` says.
int endDuringLookup(const QString &how)
{
    Form form;
    child<TIdUDPServer>(form, "IdUDPServer1")->setHostLookup([](const QString &) -> QHostAddress {
        // Set on the lookup's thread and read on the window's, hence atomic.
        childLookupAsked = true;
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    });
    child<QLineEdit>(form, "Edit2")->setText(u"master.never.test:27010"_s);
    form.show();
    press(form, "Button1");
    // Returning a code of its own keeps a lookup that was not asked for apart from a clean end
    // with 0.
    if (!QTest::qWaitFor([] { return childLookupAsked.load(); }))
        return 3;
    std::fputs("lookup pending\n", stdout);
    // The parent reads this through a pipe, where output is buffered, and a program that ends at
    // once would not write out the buffer.
    std::fflush(stdout);
    // Waits for exec() below to run, so that the exit reaches a running loop.
    QTimer::singleShot(0, &form, [&] {
        if (how == u"exit"_s)
            press(form, "Button2");
        else
            form.close();
    });
    return QApplication::exec();
}

// Ends as the program does, the suite too: on Wayland without Qt's teardown.
int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // The child ends through ProgramEnd::after like the program itself, so the parent sees the
    // real exit code. With any other arguments the suite runs, and Qt Test reads them.
    if (argc == 3 && argv[1] == "--end-during-lookup"_L1)
        return ProgramEnd::after(endDuringLookup(QString::fromLocal8Bit(argv[2])));
    TForm1Test test;
    QTEST_SET_MAIN_SOURCE_PATH
    return ProgramEnd::after(QTest::qExec(&test, argc, argv));
}
#include "TForm1Test.moc"
