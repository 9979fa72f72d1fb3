#include "Unit1.h"
#include "ui_Unit1.h"

#include "KestranoVersion.h"
#include "MasterAddress.h"
#include "Reply.h"
#include "Request.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>

namespace {

constexpr int WideClientWidth = 409;
constexpr int NarrowClientWidth = 176;

// Lines appended to the results list in one go. An append of this size takes
// a few milliseconds, so the window stays responsive under a flood while the
// per-append cost is spread over many lines.
constexpr std::size_t LinesPerAppend = 1000;

// The window's font is MS Sans Serif. The window draws it with the narrow
// bold sans serif it carries, whose metrics fit its controls, whatever the
// system has: Windows has an MS Sans Serif, but as a bitmap font of a few
// sizes with no bold of its own, which would look otherwise than here.
QString windowFontFamily()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/LiberationSans-Bold.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

std::string local8Bit(const QString &text)
{
    return text.toLocal8Bit().toStdString();
}

} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    // The title carries the version, which the layout file cannot know.
    setWindowTitle(QStringLiteral(KESTRANO_TITLE));
    if (const QString family = windowFontFamily(); !family.isEmpty()) {
        QFont carried = font();
        carried.setFamilies({family});
        // MS Sans Serif has no kerning; the carried font's pairs ("11") would
        // move digits in the list, and Qt on Windows places the glyph after
        // a kerned pair as if it were not.
        carried.setKerning(false);
        setFont(carried);
    }
    // A title bar with a close box only; the layout file cannot say so.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    move(382, 91);
    // Filling the list selects its first item; the box starts with none.
    ui->ComboBox1->setCurrentIndex(-1);
    ui->ComboBox1->setEditText(QStringLiteral("All world"));
    // The box completes to the item itself, in the item's own letters.
    ui->ComboBox1->setCompleter(nullptr);
    // Keys reach the box first, and the box hands them to its editor past
    // the editor's filters; a key sent to the editor itself skips the box.
    ui->ComboBox1->installEventFilter(this);
    ui->ComboBox1->lineEdit()->installEventFilter(this);
    connect(ui->ComboBox1->lineEdit(), &QLineEdit::textEdited, this, &TForm1::ComboBox1AutoComplete);
    ui->Button1->setFocus();

    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, &TForm1::flushReplyLines);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(&IdUDPServer1, &TIdUDPServer::UDPRead, this, &TForm1::IdUDPServer1UDPRead);

    IdUDPServer1.setObjectName(QStringLiteral("IdUDPServer1"));
    // Only masters this window has asked may add to the list.
    IdUDPServer1.setRepliesOnly(true);
    IdUDPServer1.open();
}

TForm1::~TForm1()
{
    // No datagram may reach the list once its widgets start to go.
    IdUDPServer1.close();
}

QString TForm1::startupError() const
{
    return IdUDPServer1.isOpen() ? QString() : IdUDPServer1.errorString();
}

void TForm1::Button1Click()
{
    kestrano::QueryFilters filters;
    filters.secure = ui->CheckBox1->isChecked();
    filters.map = local8Bit(ui->Edit1->text());
    filters.linuxOnly = ui->CheckBox2->isChecked();
    filters.notEmpty = ui->CheckBox3->isChecked();
    filters.notFull = ui->CheckBox4->isChecked();
    filters.noPlayers = ui->CheckBox5->isChecked();
    filters.whitelisted = ui->CheckBox6->isChecked();
    const std::uint8_t region = kestrano::regionCode(local8Bit(ui->ComboBox1->currentText()));

    const std::string typed = local8Bit(ui->Edit2->text());
    if (typed.empty())
        return;
    const std::string address = kestrano::withDefaultPort(typed);
    if (address != typed)
        ui->Edit2->setText(QString::fromLocal8Bit(address));

    const std::string request = kestrano::buildRequest(region, kestrano::filterText(filters));
    const std::optional<kestrano::MasterAddress> master = kestrano::splitMasterAddress(address);
    if (!master)
        return;
    // A master that cannot be reached is no error to show: replies just do
    // not come. A host name is looked up without holding up the window.
    IdUDPServer1.sendWhenResolved(QString::fromLocal8Bit(master->host), master->port,
                                  QByteArray::fromStdString(request));
}

void TForm1::Button2Click()
{
    QApplication::exit(0);
}

void TForm1::Button3Click()
{
    if (ui->Button3->text() == QLatin1String(">>")) {
        ui->Button3->setText(QStringLiteral("<<"));
        setFixedWidth(WideClientWidth);
    } else if (ui->Button3->text() == QLatin1String("<<")) {
        ui->Button3->setText(QStringLiteral(">>"));
        setFixedWidth(NarrowClientWidth);
    }
}

// The close box ends the program as "Exit" does, and the window stays shown
// until then: Qt 6.4 on Wayland may abort when it hides a window whose last
// frame the compositor has not shown yet.
void TForm1::closeEvent(QCloseEvent *event)
{
    event->ignore();
    Button2Click();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    const bool regionBox = watched == ui->ComboBox1 || watched == ui->ComboBox1->lineEdit();
    if (regionBox && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        m_regionDeleting = key == Qt::Key_Backspace || key == Qt::Key_Delete;
    }
    return QWidget::eventFilter(watched, event);
}

// Completes typed text to the first item, in list order, that begins with
// it, letter case ignored; the completed rest is selected so that the next
// character replaces it.
void TForm1::ComboBox1AutoComplete(const QString &typed)
{
    QLineEdit *edit = ui->ComboBox1->lineEdit();
    if (m_regionDeleting || typed.isEmpty() || edit->cursorPosition() != typed.size())
        return;
    const int item = ui->ComboBox1->findText(typed, Qt::MatchStartsWith);
    if (item < 0)
        return;
    ui->ComboBox1->setCurrentIndex(item);
    edit->setSelection(typed.size(), ui->ComboBox1->itemText(item).size() - typed.size());
}

void TForm1::IdUDPServer1UDPRead(const QByteArray &data)
{
    const std::size_t added = kestrano::appendReplyLines(m_pendingLines,
                                                         std::string_view(data.constData(), data.size()));
    if (added == 0)
        return;
    m_pendingCount += added;
    if (m_pendingCount >= LinesPerAppend)
        flushReplyLines();
    else if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void TForm1::flushReplyLines()
{
    if (m_pendingLines.empty())
        return;
    m_pendingLines.pop_back(); // each line ends in '\n'; the list adds its own breaks
    ui->Memo1->appendPlainText(QString::fromLatin1(m_pendingLines));
    m_pendingLines.clear();
    m_pendingCount = 0;
    QScrollBar *bar = ui->Memo1->verticalScrollBar();
    bar->setValue(bar->maximum());
}
