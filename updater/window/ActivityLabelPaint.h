#pragma once

#include <QObject>
#include <QString>

class DeferredLabelText;
class PaintThrottle;
class QLabel;
class QWidget;

// Paints the activity label with its text shortened to fit before the speed text beside it.
// The label keeps the whole text (screen readers read it); only the painted text is
// shortened, and only when the window paints, so that an update of thousands of files
// measures text a few times a second rather than once per file.
class ActivityLabelPaint : public QObject {
    Q_OBJECT

public:
    // The label's text must end before `neighbour` (a sibling) begins. The label gets its
    // text when the window paints (see DeferredLabelText).
    ActivityLabelPaint(QLabel *label, const QWidget *neighbour, PaintThrottle *throttle);

    // Gives the label prefix + name + suffix; if it has to be shortened, the name is.
    void SetText(const QString &prefix, const QString &name, const QString &suffix = QString());
    void Flush();

    // The text as it is painted now, and the width it must fit in.
    QString ShownText() const;
    int AvailableWidth() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *label;
    const QWidget *neighbour;
    QString prefix;
    QString name;
    QString suffix;
    DeferredLabelText *deferred = nullptr;
};
