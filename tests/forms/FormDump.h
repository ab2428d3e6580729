#pragma once

#include <QStringList>

class QWidget;

// The top widget's object name, then a line per widget, layout and spacer
// of its form in creation order, with what the forms fix: object names and
// classes, box stretch factors or grid cells, spacings and margins, spacer
// sizes and policies, label alignment and word wrap, button size policies.
// Two spaces of indent per level; stacked widget pages are "P" lines.
QStringList dumpForm(const QWidget *top);
