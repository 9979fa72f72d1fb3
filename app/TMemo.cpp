#include "TMemo.h"

#include <QMimeData>

TMemo::TMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
}

QMimeData *TMemo::createMimeDataFromSelection() const
{
    // A selection separates its lines by U+2029; the clipboard wants '\n'.
    QString text = textCursor().selectedText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    auto *data = new QMimeData;
    data->setText(text);
    return data;
}
