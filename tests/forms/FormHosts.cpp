/*
 * Builds one of three Designer forms on a plain Qt host: buildForm picks the host and form types,
 * and the build template constructs, optionally names and fills the host.
 */
#include "FormHosts.h"

#include "ui_DongleUpdateDialog.h"
#include "ui_MainWindow.h"
#include "ui_TipDialog.h"

#include <QDialog>
#include <QMainWindow>

namespace {

template <typename Host, typename UiClass> std::unique_ptr<QWidget> build(const QString &presetObjectName)
{
    auto host = std::make_unique<Host>();
    // A name must be set before setupUi, which names the host only while its objectName is empty.
    if (!presetObjectName.isEmpty())
        host->setObjectName(presetObjectName);
    UiClass ui; // holds only pointers into the host's tree
    ui.setupUi(host.get());
    return host;
}

} // namespace

std::unique_ptr<QWidget> buildForm(Form form, const QString &presetObjectName)
{
    switch (form) {
    case Form::MainWindow:
        return build<QMainWindow, Ui::MainWindow>(presetObjectName);
    case Form::UpdateDialog:
        return build<QDialog, Ui::DongleUpdateDialog>(presetObjectName);
    case Form::TipDialog:
        return build<QDialog, Ui::TipDialog>(presetObjectName);
    }
    // Reached only by a value outside the three enumerators; the caller then gets a null pointer.
    return nullptr;
}
