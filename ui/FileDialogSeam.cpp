#include "FileDialogSeam.h"

#include "ScreenScale.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTreeView>

namespace {

OpenFileNameFunction &installedFunction()
{
    static OpenFileNameFunction function;
    return function;
}

// Between the dialog and the window beside it.
constexpr int besideGap = 16;
// The least size it opens at (times the display scale factor), and height
// to width when the columns make it wider still.
constexpr int leastDesignWidth = 820;
constexpr int leastDesignHeight = 520;
constexpr double heightPerWidth = 0.62;

// The width the detail view's visible columns need beyond what its viewport has.
int missingColumnWidth(const QTreeView *view)
{
    const QHeaderView *header = view->header();
    int columns = 0;
    for (int i = 0; i < header->count(); ++i) {
        if (!header->isSectionHidden(i))
            columns += header->sectionSize(i);
    }
    // Room for the scroll bar that a full folder brings.
    const int bar = view->verticalScrollBar()->sizeHint().width();
    return columns + bar - view->viewport()->width();
}

// Sizes Qt's own file dialog when it is shown, before it is mapped: only then
// are the detail view's widths laid out (a hidden dialog's inner widgets get
// their sizes at the show). Then it places it.
class FileDialogFitter : public QObject
{
public:
    FileDialogFitter(QFileDialog *dialog, const QRect &window, const QRect &keepClear, const QRect &area)
        : QObject(dialog)
        , shown(dialog)
        , windowRect(window)
        , titleRect(keepClear)
        , screenArea(area)
    {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == shown && event->type() == QEvent::Show && !done) {
            done = true;
            // The frame the window system adds, where it is known by now.
            const QSize frame = shown->frameGeometry().size() - shown->size();
            QSize room = screenArea.size() - frame;
            // On a short screen it gives up rows rather than cover the
            // title, as long as it keeps Qt's own default height.
            const int belowTitle = titleRect.isValid() ? screenArea.bottom() - titleRect.bottom() - frame.height() : 0;
            if (belowTitle >= shown->height())
                room.setHeight(qMin(room.height(), belowTitle));
            fit(room);
            shown->move(fileDialogPosition(windowRect, titleRect, shown->size() + frame, screenArea));
        }
        return false;
    }

private:
    void fit(const QSize &room)
    {
        // Qt's default (630 x 415 on X11) shows few rows and cuts its
        // columns; a package is easier to find in more of them.
        QSize size = shown->size();
        auto *view = shown->findChild<QTreeView *>(QStringLiteral("treeView"));
        if (view && view->isVisible())
            size.rwidth() += qMax(0, missingColumnWidth(view));
        const float scale = screenScaleFactor();
        size = size.expandedTo(
            QSize(static_cast<int>(leastDesignWidth * scale), static_cast<int>(leastDesignHeight * scale)));
        size.setHeight(qMax(size.height(), static_cast<int>(size.width() * heightPerWidth)));
        shown->resize(size.boundedTo(room));
        if (!view || !view->isVisible())
            return;
        // Size, type and date as wide as what they show ("29.00 MiB" is
        // wider than Qt's guess), the name in the rest: on a narrow screen
        // the name gives way, and the others stay in sight.
        QHeaderView *header = view->header();
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int i = 1; i < header->count(); ++i)
            header->setSectionResizeMode(i, QHeaderView::ResizeToContents);
    }

    QFileDialog *shown;
    QRect windowRect;
    QRect titleRect;
    QRect screenArea;
    bool done = false;
};

} // namespace

QString askOpenFileName(
    QWidget *parent, const QString &caption, const QString &directory, const QString &filter, const QRect &keepClear)
{
    const OpenFileNameFunction &function = installedFunction();
    if (function)
        return function(parent, caption, directory, filter);

    QFileDialog dialog(parent, caption, directory, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A desktop's own dialog places and sizes itself; these shape Qt's.
    const QScreen *screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        new FileDialogFitter(&dialog, parent ? parent->window()->frameGeometry() : area, keepClear, area);
    }
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

void setOpenFileNameFunction(OpenFileNameFunction function)
{
    installedFunction() = std::move(function);
}

QString packageStartFolder(const QString &remembered)
{
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return QDir::homePath();
}

QPoint fileDialogPosition(const QRect &window, const QRect &keepClear, const QSize &size, const QRect &area)
{
    const auto within = [&area, &size](int x, int y) {
        return QPoint(qBound(area.left(), x, qMax(area.left(), area.right() + 1 - size.width())),
            qBound(area.top(), y, qMax(area.top(), area.bottom() + 1 - size.height())));
    };
    const int clearTop = keepClear.isValid() ? keepClear.bottom() + 1 : area.top();
    const QPoint middle = window.center() - QPoint(size.width() / 2, size.height() / 2);

    // Over the middle, its top below the title.
    const int top = qMax(middle.y(), clearTop);
    if (top + size.height() <= area.bottom() + 1)
        return within(middle.x(), top);
    // Beside the window, right then left, level with its middle.
    const int right = window.right() + 1 + besideGap;
    if (right + size.width() <= area.right() + 1)
        return within(right, middle.y());
    const int left = window.left() - besideGap - size.width();
    if (left >= area.left())
        return within(left, middle.y());
    // The screen is too small: as low as it goes, the title covered least.
    return within(middle.x(), top);
}
