#include "TMemo.h"

#include <QMimeData>

TMemo::TMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
}

QMimeData *TMemo::createMimeDataFromSelection() const
{
    // A position in the document is a position in its plain text, where a
    // line break is one character; cutting the selection out of that text
    // is several times faster than the cursor's own copy of a long one.
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    data->setText(document()->toPlainText().mid(cursor.selectionStart(),
                                                cursor.selectionEnd() - cursor.selectionStart()));
    return data;
}
