/*
 * Turns a widget tree into indented text lines, two spaces per level, so that the structure of a
 * form can be read or compared as strings. dumpForm starts the walk; from there dumpLayout,
 * dumpItem and dumpWidget call one another down through layouts, items and stacked pages. They
 * share one output list and append each parent before its children, so line order and indentation
 * together encode the tree. The walk follows layouts and stack pages rather than QObject children,
 * so a child widget that no layout manages does not appear.
 */
#include "FormDump.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMetaEnum>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>

namespace {

QString policyName(QSizePolicy::Policy policy)
{
    // valueToKey returns null for a value that matches no enumerator, which gives an empty name
    // here instead of a failure.
    return QString::fromLatin1(QMetaEnum::fromType<QSizePolicy::Policy>().valueToKey(policy));
}

QString policies(const QSizePolicy &policy)
{
    return policyName(policy.horizontalPolicy()) + '/' + policyName(policy.verticalPolicy());
}

QString numbers(const QVector<int> &values)
{
    QStringList parts;
    for (int v : values)
        parts << QString::number(v);
    return parts.join(',');
}

// Declared early because the recursion is circular: a widget can hold a layout, whose items can
// again be widgets.
void dumpLayout(const QLayout *layout, int depth, QStringList &out);

QString widgetExtras(const QWidget *widget)
{
    QString extras;
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        // Alignment flags are printed as one hexadecimal number, so AlignLeft with AlignVCenter
        // (0x1 and 0x80) reads align=0x81.
        extras += QStringLiteral(" align=0x%1").arg(int(label->alignment()), 0, 16);
        if (label->wordWrap())
            extras += QStringLiteral(" wrap");
    } else if (qobject_cast<const QPushButton *>(widget)) {
        extras += QStringLiteral(" policy=") + policies(widget->sizePolicy());
    } else if (const auto *bar = qobject_cast<const QProgressBar *>(widget)) {
        extras += QStringLiteral(" policy=%1 max=%2x%3 range=%4..%5 value=%6 text=%7")
                      .arg(policies(bar->sizePolicy()))
                      .arg(bar->maximumWidth())
                      .arg(bar->maximumHeight())
                      .arg(bar->minimum())
                      .arg(bar->maximum())
                      .arg(bar->value())
                      .arg(bar->isTextVisible() ? "on" : "off");
    }
    return extras;
}

// The place argument is either empty or begins with its own space, so it is appended without a
// separator.
void dumpWidget(const QWidget *widget, const QString &prefix, const QString &place, int depth, QStringList &out)
{
    const QString indent(depth * 2, ' ');
    out << indent + prefix + ' ' + widget->objectName() + ' ' + widget->metaObject()->className() + place
            + widgetExtras(widget);
    // Stacks are handled before the general layout step and return early. A QStackedWidget keeps
    // its pages in an internal layout, so going on would list every page a second time.
    if (const auto *stack = qobject_cast<const QStackedWidget *>(widget)) {
        for (int i = 0; i < stack->count(); ++i)
            dumpWidget(stack->widget(i), QStringLiteral("P"), QString(), depth + 1, out);
        return;
    }
    if (widget->layout())
        dumpLayout(widget->layout(), depth + 1, out);
}

void dumpItem(QLayoutItem *item, const QString &place, int depth, QStringList &out)
{
    const QString indent(depth * 2, ' ');
    if (QWidget *widget = item->widget()) {
        dumpWidget(widget, QStringLiteral("W"), place, depth, out);
    } else if (QLayout *layout = item->layout()) {
        // A nested layout takes two lines: this marker carries its position in the parent, and the
        // layout's own line follows one level deeper.
        out << indent + QStringLiteral("nested") + place;
        dumpLayout(layout, depth + 1, out);
    } else if (QSpacerItem *spacer = item->spacerItem()) {
        out << indent
                + QStringLiteral("S %1x%2 %3")
                      .arg(spacer->sizeHint().width())
                      .arg(spacer->sizeHint().height())
                      .arg(policies(spacer->sizePolicy()))
                + place;
    }
}

void dumpLayout(const QLayout *layout, int depth, QStringList &out)
{
    const QString indent(depth * 2, ' ');
    const QMargins m = layout->contentsMargins();
    QString line = indent
        + QStringLiteral("L %1 %2 spacing=%3 margins=%4,%5,%6,%7")
              .arg(layout->objectName(), layout->metaObject()->className())
              .arg(layout->spacing())
              .arg(m.left())
              .arg(m.top())
              .arg(m.right())
              .arg(m.bottom());
    const auto *grid = qobject_cast<const QGridLayout *>(layout);
    if (grid) {
        QVector<int> rows, columns;
        for (int r = 0; r < grid->rowCount(); ++r)
            rows << grid->rowStretch(r);
        for (int c = 0; c < grid->columnCount(); ++c)
            columns << grid->columnStretch(c);
        line += QStringLiteral(" rows=") + numbers(rows) + QStringLiteral(" columns=") + numbers(columns);
    }
    out << line;
    // An item's position depends on the parent: a box gives the stretch factor, a grid the cell. A
    // grid item at row 2, column 0 covering three columns gives " @2,0 span=1x3"; a single-cell
    // item omits the span. Other layout kinds leave it empty.
    const auto *box = qobject_cast<const QBoxLayout *>(layout);
    for (int i = 0; i < layout->count(); ++i) {
        QString place;
        if (box) {
            place = QStringLiteral(" @%1").arg(box->stretch(i));
        } else if (grid) {
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
            place = QStringLiteral(" @%1,%2").arg(row).arg(column);
            if (rowSpan != 1 || columnSpan != 1)
                place += QStringLiteral(" span=%1x%2").arg(rowSpan).arg(columnSpan);
        }
        dumpItem(layout->itemAt(i), place, depth + 1, out);
    }
}

} // namespace

// The top widget must not be null, as its name is read at once. It contributes only that name,
// without class or extras.
QStringList dumpForm(const QWidget *top)
{
    QStringList out;
    out << top->objectName();
    // For a main window the walk begins at the central widget, so the window's own layout, with
    // its tool bars and docks, stays out of the result.
    if (const auto *window = qobject_cast<const QMainWindow *>(top)) {
        if (window->centralWidget())
            dumpWidget(window->centralWidget(), QStringLiteral("central"), QString(), 1, out);
    } else if (top->layout()) {
        dumpLayout(top->layout(), 1, out);
    }
    return out;
}
