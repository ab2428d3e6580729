#include "PreparingPage.h"

#include "CiclePushButton.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {
constexpr int barSteps = 1000;

QLabel *whiteLabel(const QLabel *look, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(look->font());
    label->setStyleSheet(QStringLiteral("color:white;"));
    label->setAlignment(Qt::AlignCenter);
    return label;
}
} // namespace

PreparingPage::PreparingPage(const QLabel *titleLook, const QLabel *valueLook, const QProgressBar *barLook,
    const QPushButton *buttonLook, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("page_preparing"));
    title = whiteLabel(titleLook, this);
    title->setObjectName(QStringLiteral("label_preparing_title"));
    title->setText(QCoreApplication::translate("DongleUpdateDialog", "Preparing the firmware…"));
    value = whiteLabel(valueLook, this);
    value->setObjectName(QStringLiteral("label_preparing_value"));

    bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("progressBar_preparing"));
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar->setMaximumSize(barLook->maximumSize());
    bar->setStyleSheet(barLook->styleSheet());
    bar->setRange(0, barSteps);
    bar->setTextVisible(false);

    cancel = new CiclePushButton(this);
    cancel->setObjectName(QStringLiteral("btn_cancel_preparing"));
    cancel->setFont(buttonLook->font());
    cancel->setText(QCoreApplication::translate("DongleUpdateDialog", "Cancel"));
    connect(cancel, &QPushButton::clicked, this, &PreparingPage::cancelClicked);

    // The proportions of the progress page: bar and button a third in from the sides.
    auto *barRow = new QHBoxLayout;
    barRow->addStretch(60);
    barRow->addWidget(bar, 310);
    barRow->addStretch(60);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(163);
    buttonRow->addWidget(cancel, 103);
    buttonRow->addStretch(163);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(title, 90);
    column->addWidget(value, 30);
    column->addLayout(barRow, 42);
    column->addLayout(buttonRow, 32);
    column->addStretch(86);
    showStaged(0, 0);
}

void PreparingPage::showStaged(qint64 staged, qint64 total)
{
    const int steps = total > 0 ? int(qBound<qint64>(0, staged * barSteps / total, barSteps)) : 0;
    bar->setValue(steps);
    value->setText(QString::number(steps / 10) + QLatin1Char('%'));
}

int PreparingPage::barValue() const
{
    return bar->value();
}
