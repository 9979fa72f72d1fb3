#pragma once

#include <QPlainTextEdit>

// The results list: plain text that the user may edit, copy and drag.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent = nullptr);

protected:
    // The list holds plain text only; richer renderings of a long list would
    // cost seconds to build on every copy or drag.
    QMimeData *createMimeDataFromSelection() const override;
};
