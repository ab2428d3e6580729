#include "OneLineLabel.h"

#include "ShownText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>

namespace {

constexpr char keeperName[] = "oneLineText";
// A tool tip wraps only where a line may break; an unbroken run of a
// thousand characters would make it wider than the screen. Zero-width
// spaces give it places to wrap (they show as nothing).
constexpr int tipRun = 40;

} // namespace

QString plainToolTip(const QString &text)
{
    QString tip;
    for (int i = 0; i < text.size(); i += tipRun) {
        if (i > 0)
            tip += QChar(0x200B);
        tip += text.mid(i, tipRun).toHtmlEscaped();
    }
    // Marked as rich text, so that markup in the text shows as written.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + tip + QStringLiteral("</p>");
}

namespace {

// Holds the label's whole text and elides it anew on each resize.
class OneLineKeeper : public QObject
{
public:
    explicit OneLineKeeper(QLabel *shownOn)
        : QObject(shownOn)
        , label(shownOn)
    {
        setObjectName(QLatin1String(keeperName));
        label->installEventFilter(this);
        QSizePolicy policy = label->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        label->setSizePolicy(policy);
    }

    void show(const QString &text, Qt::TextElideMode how)
    {
        full = oneLineText(text);
        mode = how;
        refresh();
    }

    QString full;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == label && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
            refresh();
        return false;
    }

private:
    void refresh()
    {
        const int width = label->contentsRect().width() - 2 * label->margin() - 2 * label->indent();
        const QString shown = width > 0 ? label->fontMetrics().elidedText(full, mode, width) : full;
        if (label->text() != shown)
            label->setText(shown);
        // Cut: the tool tip shows the whole of it.
        label->setToolTip(shown == full ? QString() : plainToolTip(full));
    }

    QLabel *label;
    Qt::TextElideMode mode = Qt::ElideMiddle;
};

OneLineKeeper *keeperOf(const QLabel *label)
{
    // Only a keeper bears the name.
    return static_cast<OneLineKeeper *>(
        label->findChild<QObject *>(QLatin1String(keeperName), Qt::FindDirectChildrenOnly));
}

} // namespace

void showOneLine(QLabel *label, const QString &text, Qt::TextElideMode mode)
{
    OneLineKeeper *keeper = keeperOf(label);
    if (!keeper)
        keeper = new OneLineKeeper(label);
    keeper->show(text, mode);
}

QString oneLineFullText(const QLabel *label)
{
    const OneLineKeeper *keeper = keeperOf(label);
    return keeper ? keeper->full : QString();
}
