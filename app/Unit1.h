#pragma once

#include "TIdUDPServer.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

QT_BEGIN_NAMESPACE
namespace Ui {
class TForm1;
}
QT_END_NAMESPACE

// The program's one window: the query selections, "Start", the results
// list and the UDP endpoint through which requests go out and replies come in.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Why the endpoint could not be opened; empty when it is open.
    QString startupError() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void ComboBox1AutoComplete(const QString &typed);
    void IdUDPServer1UDPRead(const QByteArray &data);
    void flushReplyLines();

    std::unique_ptr<Ui::TForm1> ui;
    TIdUDPServer IdUDPServer1{this};
    // Reply lines decoded but not yet in the results list.
    std::string m_pendingLines;
    std::size_t m_pendingCount = 0;
    QTimer m_flushTimer;
    // The last key pressed in the region box deleted text: no completion then.
    bool m_regionDeleting = false;
};
