// The address dialog: an address that cannot be handed over keeps it open,
// with the reason under the field.
#include "window/AddressDialog.h"

#include "window/HandOffWriter.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dl::window {

AddressDialog::AddressDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Fetchpane");
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel("&Address of the file to download (http or https):", this);
    address_ = new QLineEdit(this);
    address_->setObjectName("address");
    address_->setMinimumWidth(address_->fontMetrics().averageCharWidth() * 60);
    prompt->setBuddy(address_);
    problem_ = new QLabel(this);
    problem_->setObjectName("problem");
    // Plain text keeps anything that looks like markup in a message from being rendered as rich
    // text.
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    QPalette red = problem_->palette();
    red.setColor(QPalette::WindowText, QColor(176, 0, 0));
    problem_->setPalette(red);
    problem_->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("&Download");
    layout->addWidget(prompt);
    layout->addWidget(address_);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    // The dialog follows its layout's size hint, so it grows when the hidden problem label
    // appears, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(buttons, &QDialogButtonBox::accepted, this, &AddressDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AddressDialog::reject);

    const QString clipboard = QGuiApplication::clipboard()->text().trimmed();
    // An empty result means the address is usable; any other clipboard text leaves the field
    // blank. The prefilled address is selected so that typing replaces it.
    if (addressProblem(clipboard.toStdString()).empty()) {
        address_->setText(clipboard);
        address_->selectAll();
    }
}

QString AddressDialog::address() const { return address_->text().trimmed(); }

// Checks the same trimmed text that address() returns, so the caller reads exactly what was
// checked.
void AddressDialog::accept()
{
    std::string why = addressProblem(address().toStdString());
    if (why.empty()) {
        QDialog::accept();
        return;
    }
    // The message is not empty here, so its first character exists. The cast to unsigned char is
    // needed because toupper is undefined for negative char values.
    why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    problem_->setText(QString::fromStdString(why + "."));
    problem_->show();
    address_->setFocus();
}

} // namespace dl::window
