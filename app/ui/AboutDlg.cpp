#include "ui/AboutDlg.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

#include "shell/StartSteps.h"

namespace tessa {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(AboutCaption());
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(QStringLiteral("<b>Tessivo</b>"), this);
    auto* version = new QLabel(QStringLiteral("Version " TESSA_VERSION), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // The caption carries the count of analyses: wide enough for the title bar to show
    // it whole beside its buttons.
    const QFontMetrics metrics(font());
    name->setMinimumWidth(metrics.horizontalAdvance(windowTitle()) + 6 * metrics.height());
    layout->addWidget(name);
    layout->addWidget(version);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

}  // namespace tessa
